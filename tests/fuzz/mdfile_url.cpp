// The mdfile scheme: a request's percent-encoded URL path to a file path and the answer for it. The answer must
// be the one a plain reading of the path gives (400 for no usable absolute path; 200 with the file's bytes only
// for a regular image file the links lead to), and a path must come back from the URL the renderer writes for it.
//
// Input: the URL path. The seeds point into a folder of fixtures made at start-up (see `fixtures`).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "protocol.h"
#include "render/images.h"
#include "judge.h"
#include "utf8.h"

namespace {

constexpr const char* fixture_folder = "/tmp/vlmt-fuzz-mdfile";

// Images, a folder and a FIFO under image names, links to images, to other files and to themselves.
void fixtures() {
  static const bool made = [] {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (fs::exists(fs::path(fixture_folder) / "complete")) return true;
    char temp[] = "/tmp/vlmt-fuzz-mdfile-new-XXXXXX";
    if (!::mkdtemp(temp)) fuzz::fault("no scratch folder");
    fs::path f = temp;
    auto put = [&](const fs::path& name, std::string_view bytes) {
      std::ofstream(f / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    put("a.png", std::string_view("\x89PNG\r\n\x1a\n\0\0", 10));
    put("sp ace.SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    put("100%.gif", "GIF89a");
    put("\xC3\xBC.webp", "RIFF");
    put("empty.jpg", "");
    put("text.txt", "text");
    put(".png", "hidden");
    fs::create_directory(f / "dir.png");
    put("dir.png/inner.jpeg", "JFIF");
    fs::create_symlink("a.png", f / "link.png", ignored);
    fs::create_symlink("text.txt", f / "link.gif", ignored);
    fs::create_symlink("a.png", f / "to-image.txt", ignored);
    fs::create_symlink("loop.png", f / "loop.png", ignored);
    fs::create_symlink("missing.png", f / "dangling.png", ignored);
    fs::create_symlink("dir.png", f / "dirlink", ignored);
    ::mkfifo((f / "fifo.png").c_str(), 0600);
    put("complete", "");
    ::chmod(temp, 0755);
    if (::rename(temp, fixture_folder) != 0) fs::remove_all(f, ignored);  // another process made it first
    return true;
  }();
  (void)made;
}

std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool image_name(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const char* known : {"png", "jpg", "jpeg", "gif", "svg", "bmp", "ico", "webp", "avif"})
    if (ext == known) return true;
  return false;
}

// The status a plain reading of the path gives, and the bytes for 200.
std::uint16_t expected_status(const std::string& path, std::string& bytes) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno == ENOENT ? 404 : 403;
  std::string resolved = real;
  std::free(real);
  if (!image_name(resolved)) return 403;
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return 404;
  if (!S_ISREG(st.st_mode)) return 403;
  if (std::uintmax_t(st.st_size) > 52'428'800) return 413;
  std::ifstream in(resolved, std::ios::binary);
  if (!in) return 404;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return 200;
}

void check_url_round_trip(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.empty() || native[0] != '/' || !fuzz::valid_utf8(native) || native.find('\\') != std::string::npos)
    return;
  std::string url = render::file_url(path);
  constexpr std::string_view origin = "mdfile://localhost";
  fuzz::check(url.starts_with(origin), "a file URL of another origin", url);
  std::string_view url_path = std::string_view(url).substr(origin.size());
  fuzz::check(url_path.find_first_of("?#\"<> ") == std::string_view::npos, "a file URL with a raw delimiter", url);
  auto back = render::path_from_url_path(url_path);
  fuzz::check(back && back->native() == native, "a path does not come back from its file URL", native + "\n" + url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fixtures();
  std::string_view url_path(reinterpret_cast<const char*>(data), size);
  protocol::Response r = protocol::serve_url_path(url_path);

  fuzz::check(r.headers.size() == 4 && r.headers[0].first == "Content-Type" &&
                  r.headers[1].first == "Content-Security-Policy" && r.headers[2].first == "X-Content-Type-Options" &&
                  r.headers[3].first == "Cache-Control",
              "an answer without its headers in order");
  fuzz::check(r.status == 200 || r.body.empty(), "a failed answer with a body");

  std::string decoded = percent_decoded(url_path);
  bool usable = !decoded.empty() && decoded[0] == '/' && decoded.find('\0') == std::string::npos &&
                fuzz::valid_utf8(decoded);
  fuzz::check((r.status == 400) == !usable, "400 for another than an unusable path", decoded);
  if (usable) {
    auto path = render::path_from_url_path(url_path);
    fuzz::check(path && path->native() == decoded, "the URL path decodes to another path", decoded);
    std::string bytes;
    std::uint16_t status = expected_status(decoded, bytes);
    fuzz::check(r.status == status, "the answer's status differs from a plain reading of the file",
                decoded + " " + std::to_string(r.status) + " " + std::to_string(status));
    if (status == 200) {
      fuzz::check(r.body == bytes, "the answer's body is not the file");
      fuzz::check(r.content_type().starts_with("image/"), "an image served as another type", r.content_type());
    }
    check_url_round_trip(*path);
  }
  // The same text as an image reference of a document in the fixture folder.
  if (auto local = render::local_image_path(url_path, std::string(fixture_folder))) check_url_round_trip(*local);
  return 0;
}
