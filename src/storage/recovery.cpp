#include "storage/recovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

bool is_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

// A draft file's content: an error when the file could not be read at all, none when it was read but holds
// no draft. Only the second kind is removed: a read may fail for a passing reason (a permission, a full
// descriptor table, an I/O error), and the file may hold the only copy of the user's work.
DocResult<std::optional<Draft>> read_draft(const std::filesystem::path& file) {
  auto bytes = doc::read_bytes(file);
  if (!bytes) return fail(std::move(bytes).error());
  auto draft = Draft::from_json_text(*bytes);
  if (!draft) return std::optional<Draft>();
  return std::optional<Draft>(std::move(draft).value());
}

bool has_metadata(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace recovery {

DocResult<void> save(const std::filesystem::path& file, const Draft& draft) {
  if (auto made = doc::make_folders(file.parent_path()); !made) return made;
  return doc::write_atomic(file, draft.to_json());
}

std::optional<Draft> load(const std::filesystem::path& file) {
  auto draft = read_draft(file);
  if (!draft) return std::nullopt;
  return std::move(*draft);
}

void clear(const std::filesystem::path& file) {
  if (file.native().find('\0') == std::string::npos) ::unlink(file.c_str());
}

DocResult<void> adopt(const std::filesystem::path& live_file, const std::filesystem::path& folder) {
  if (live_file.native().find('\0') != std::string::npos || !has_metadata(live_file)) return {};
  auto read = read_draft(live_file);
  if (!read) return fail(std::move(read).error());
  if (!read->has_value()) {
    clear(live_file);  // a damaged draft is never offered
    return {};
  }
  const Draft& draft = **read;
  if (auto made = doc::make_folders(folder); !made) return made;
  std::filesystem::path target;
  for (std::uint64_t n = 0;; ++n) {
    target = folder / (std::to_string(draft.savedAt) + "-" + std::to_string(n) + ".json");
    if (!has_metadata(target)) break;
  }
  if (::rename(live_file.c_str(), target.c_str()) != 0) return fail(DocError::from_io(errno));
  return {};
}

std::vector<Offered> offered(const std::filesystem::path& folder) {
  std::vector<Offered> list;
  if (folder.native().find('\0') != std::string::npos) return list;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return list;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() > 5 && name.ends_with(".json") && is_id(name.substr(0, name.size() - 5))) {
      names.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    std::filesystem::path file = folder / name;
    auto read = read_draft(file);
    if (read && read->has_value()) {
      list.push_back({name.substr(0, name.size() - 5), std::move(**read)});
    } else if (read) {
      clear(file);  // read, and damaged
    }
  }
  std::sort(list.begin(), list.end(), [](const Offered& a, const Offered& b) {
    if (a.draft.savedAt != b.draft.savedAt) return a.draft.savedAt > b.draft.savedAt;
    return a.id > b.id;
  });
  return list;
}

std::optional<std::filesystem::path> offered_path(const std::filesystem::path& folder, std::string_view id) {
  if (!is_id(id)) return std::nullopt;
  return folder / (std::string(id) + ".json");
}

}  // namespace recovery
