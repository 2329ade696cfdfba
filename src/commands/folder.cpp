/*
 * Lists the Markdown files of one folder as name and path pairs. `list_folder_blocking` opens the
 * folder, `scan_folder` filters its entries by type and then by name, and `sort_folder_entries`
 * orders them before the list is cut to its limit. File names stay raw bytes until an entry is
 * built, where they become valid text for the page. No state is kept between calls.
 */
#include "commands/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "storage/doc.h"

namespace commands {
namespace {

constexpr std::array<std::string_view, 6> listed_extensions = {"md", "markdown", "mdown", "mkdn", "mkd", "mdx"};

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 characters pass through and
// the locale has no say.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The folder joined with a name: one separator between them, none added after a folder that ends in one.
std::string join(std::string_view folder, std::string_view name) {
  // "/notes" and "a.md" give "/notes/a.md", while "/" and "a.md" give "/a.md". An empty folder
  // adds no separator, so the name stays relative.
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_file_or_link(DIR* listing, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
    case DT_LNK:
      return true;
    case DT_UNKNOWN: {
      // Some file systems do not say; ask without following the link.
      struct stat info;
      // Looks the name up relative to the open listing, so no path has to be built. An entry that
      // has vanished since it was read fails here and is skipped.
      if (::fstatat(::dirfd(listing), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
      return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
    }
    default:
      return false;
  }
}

}  // namespace

bool is_listed_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;  // hidden, whatever its extension
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Only the part after the last dot counts: "Notes.MD" gives "md" and is listed, "a.md.bak" gives
  // "bak" and is not.
  std::string extension = ascii_lower(name.substr(dot + 1));
  return std::find(listed_extensions.begin(), listed_extensions.end(), extension) != listed_extensions.end();
}

std::optional<FolderEntry> is_listed_document(std::string_view folder, std::string_view file_name) {
  std::string name = doc::lossy_utf8(file_name);
  if (!is_listed_name(name)) return std::nullopt;
  // The path is joined from the raw bytes and converted once as a whole. Where the name is not
  // valid UTF-8, the text differs from the name on disk.
  return FolderEntry{std::move(name), doc::lossy_utf8(join(folder, file_name))};
}

std::vector<FolderEntry> scan_folder(DIR* listing, std::string_view folder) {
  std::vector<FolderEntry> entries;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset a leftover EINTR would make the end look like an interruption and the
    // loop would never finish.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno == EINTR) continue;
      break;  // the end, or a listing that failed part-way: keep what was read
    }
    // This view points into the listing's own entry, which the next `readdir` may overwrite;
    // `is_listed_document` copies what it keeps.
    std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    if (!is_file_or_link(listing, *entry)) continue;
    if (auto listed = is_listed_document(folder, file_name)) entries.push_back(std::move(*listed));
  }
  return entries;
}

std::string folder_sort_key(std::string_view name) {
  std::string key;
  // The root locale keeps the order the same for every user; Turkish rules, for instance, would
  // lower "I" differently.
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(key);
  return key;
}

void sort_folder_entries(std::vector<FolderEntry>& entries) {
  std::vector<std::pair<std::string, FolderEntry>> keyed;
  keyed.reserve(entries.size());
  // Each key is computed once, not at every comparison. It is complete before the entry is moved,
  // since `std::move` here is only a cast and the pair is built afterwards.
  for (FolderEntry& entry : entries) keyed.emplace_back(folder_sort_key(entry.name), std::move(entry));
  // std::string compares its bytes as unsigned, which is the order of the UTF-8 texts' code points.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}

Result<std::vector<FolderEntry>, std::string> list_folder_blocking(const std::string& folder) {
  // `c_str()` would end at the first NUL, and a different, shorter path would be opened.
  if (folder.find('\0') != std::string::npos) return fail(std::string("file name contained an unexpected NUL byte"));
  struct Close {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  std::unique_ptr<DIR, Close> listing(::opendir(folder.c_str()));
  if (!listing) {
    int code = errno;
    return fail(std::system_category().message(code) + " (os error " + std::to_string(code) + ")");
  }
  std::vector<FolderEntry> entries = scan_folder(listing.get(), folder);
  sort_folder_entries(entries);
  // Cutting after the sort keeps the first names in order; cutting earlier would keep whichever
  // ones the system happened to list first.
  if (entries.size() > folder_list_limit) entries.resize(folder_list_limit);
  return entries;
}

}  // namespace commands
