/*
 * Decides from text alone whether an image reference names a local file, and converts between such
 * paths and mdfile URLs. References are cut at their query or fragment before percent-decoding,
 * then checked for NUL bytes and ill-formed UTF-8, and only then become paths. In the other
 * direction a path is encoded segment by segment, so its slashes keep separating folders. The MIME
 * type depends on the final name's extension, not on the file's content.
 */
#include "render/images.h"

#include <array>

#include "render/text.h"

namespace render {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Must run before decoding, so an encoded mark stays part of the name: "a%3Fb.png?x=1" is cut to
// "a%3Fb.png" and later decoded to "a?b.png".
std::string_view cut_query_and_fragment(std::string_view s) { return s.substr(0, s.find_first_of("?#")); }

// Bytes that stay as they are in a path segment of an mdfile URL.
constexpr std::array<bool, 256> segment_safe = [] {
  std::array<bool, 256> safe{};
  for (int c = 0x21; c < 0x7F; ++c) safe[c] = true;
  // "%" has to be encoded too, or a file named "a%20b" would decode to "a b".
  for (unsigned char c : std::string_view("\"#%<>?[]\\^`{|}")) safe[c] = false;
  return safe;
}();

}  // namespace

bool has_scheme(std::string_view reference) {
  size_t colon = reference.find(':');
  // "C:/a.png" has its colon at index 1 and so has no scheme, while "data:" has one. In
  // "img/a:b.png" the loop below meets the slash and refuses it.
  if (colon == std::string_view::npos || colon < 2 || !ascii_alpha(reference[0])) return false;
  for (char c : reference.substr(0, colon))
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::optional<std::filesystem::path> local_image_path(std::string_view reference,
                                                      const std::optional<std::string>& base_dir) {
  if (reference.size() > 6 && reference.starts_with("file://")) {
    std::string_view rest = reference.substr(7);
    if (rest.size() > 8 && rest.starts_with("localhost")) rest.remove_prefix(9);
    return path_from_url_path(cut_query_and_fragment(rest));
  }
  if (reference.starts_with("//") || has_scheme(reference)) return std::nullopt;
  std::string_view written = cut_query_and_fragment(reference);
  if (written.empty()) return std::nullopt;
  std::string decoded = text::percent_decode(written);
  // A NUL names no file (and the mdfile scheme refuses it): as for a file URL, there is no local image.
  if (!text::valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
  // An absolute path needs no base folder; a relative one without a base names no file.
  if (decoded.starts_with('/')) return std::filesystem::path(decoded);
  if (!base_dir) return std::nullopt;
  return std::filesystem::path(*base_dir) / decoded;
}

// Checks the decoded text, because percent escapes can introduce a NUL or ill-formed bytes that
// the written form does not show.
std::optional<std::filesystem::path> path_from_url_path(std::string_view url_path) {
  std::string decoded = text::percent_decode(url_path);
  if (decoded.empty() || !decoded.starts_with('/') || decoded.find('\0') != std::string::npos ||
      !text::valid_utf8(decoded))
    return std::nullopt;
  return std::filesystem::path(decoded);
}

std::string file_url(const std::filesystem::path& path) {
  std::string text = text::lossy_utf8(path.native());
  for (char& c : text)
    if (c == '\\') c = '/';
  std::string url = "mdfile://localhost";
  url.reserve(url.size() + text.size() + 16);
  static constexpr char hex[] = "0123456789ABCDEF";
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = text.find('/', start);
    std::string_view piece = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    if (!(first && piece.empty())) {
      url += '/';
      for (unsigned char c : piece) {
        if (segment_safe[c]) {
          url += char(c);
        } else {
          url += '%';
          url += hex[c >> 4];
          url += hex[c & 15];
        }
      }
    }
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return url;
}

std::optional<std::string_view> image_mime(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  std::string_view name = text.substr(text.rfind('/') + 1);
  size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension, so ".png" has no type.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  std::string extension(name.substr(dot + 1));
  if (!text::valid_utf8(extension)) return std::nullopt;
  // Lower-cased to match the table, so "photo.JPG" is a JPEG; an extension outside the table gives
  // none.
  text::lower_ascii(extension);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"png", "image/png"},  {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"svg", "image/svg+xml"}, {"bmp", "image/bmp"}, {"ico", "image/x-icon"}, {"webp", "image/webp"},
      {"avif", "image/avif"},
  };
  for (const auto& [ext, mime] : types)
    if (ext == extension) return mime;
  return std::nullopt;
}

}  // namespace render
