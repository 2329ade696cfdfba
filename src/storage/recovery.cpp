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
  auto bytes = doc::read_bytes(file);
  if (!bytes) return std::nullopt;
  auto draft = Draft::from_json_text(*bytes);
  if (!draft) return std::nullopt;
  return std::move(draft).value();
}

void clear(const std::filesystem::path& file) {
  if (file.native().find('\0') == std::string::npos) ::unlink(file.c_str());
}

DocResult<void> adopt(const std::filesystem::path& live_file, const std::filesystem::path& folder) {
  if (live_file.native().find('\0') != std::string::npos || !has_metadata(live_file)) return {};
  auto draft = load(live_file);
  if (!draft) {
    clear(live_file);  // a damaged draft is never offered
    return {};
  }
  if (auto made = doc::make_folders(folder); !made) return made;
  std::filesystem::path target;
  for (std::uint64_t n = 0;; ++n) {
    target = folder / (std::to_string(draft->savedAt) + "-" + std::to_string(n) + ".json");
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
    if (auto draft = load(file)) {
      list.push_back({name.substr(0, name.size() - 5), std::move(*draft)});
    } else {
      clear(file);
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
