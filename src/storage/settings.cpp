/*
 * Repairs, loads and saves the settings record. Loading passes the file's bytes through the JSON
 * reader and then normalisation, while saving does no repair, so a caller that needs valid values
 * on disk normalises first.
 */
#include "storage/settings.h"

#include <algorithm>
#include <cmath>

namespace {

bool one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

Settings Settings::normalized() const {
  Settings s = *this;
  const Settings d;
  if (!one_of(s.theme, {"light", "auto", "dark"})) s.theme = d.theme;
  if (!one_of(s.mode, {"edit", "split", "preview"})) s.mode = d.mode;
  if (!one_of(s.sidebarTab, {"outline", "files"})) s.sidebarTab = d.sidebarTab;
  // NaN fails both comparisons below and would pass through, so non-finite values are caught
  // first; infinities also take the default, not the nearer bound.
  if (!std::isfinite(s.split)) {
    s.split = d.split;
  } else {
    if (s.split < 0.2) s.split = 0.2;  // negative zero included
    if (s.split > 0.8) s.split = 0.8;
  }
  s.fontSize = std::clamp<std::uint32_t>(s.fontSize, 11, 26);
  std::vector<std::string> kept;
  for (std::string& path : s.recent) {
    // The cap counts kept entries, so empties and repeats use up no slot.
    if (kept.size() == max_recent) break;
    if (path.empty() || std::find(kept.begin(), kept.end(), path) != kept.end()) continue;
    kept.push_back(std::move(path));
  }
  s.recent = std::move(kept);
  return s;
}

void Settings::touch_recent(std::string_view path) {
  // The view must not point into `recent`: its strings are shifted or destroyed here, before the
  // path is copied.
  std::erase(recent, path);
  recent.insert(recent.begin(), std::string(path));
  if (recent.size() > max_recent) recent.resize(max_recent);
}

namespace settings {

Settings load(const std::filesystem::path& file) {
  auto bytes = doc::read_bytes(file);
  if (!bytes) return Settings::defaults();
  auto record = Settings::from_json_text(*bytes);
  if (!record) return Settings::defaults();
  return record->normalized();
}

DocResult<void> save(const std::filesystem::path& file, const Settings& record) {
  if (auto made = doc::make_folders(file.parent_path()); !made) return made;
  return doc::write_atomic(file, record.to_json_indented());
}

}  // namespace settings
