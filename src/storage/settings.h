// The user's settings record and its file. The native side keeps no copy between commands: every
// command that needs the settings loads the file, and every record read or received is normalised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "storage/doc.h"
#include "result.h"
#include "json.h"

struct Settings {
  std::string theme = "auto";     // "light", "auto" or "dark"
  std::string mode = "split";     // "edit", "split" or "preview"
  bool sidebar = true;
  std::string sidebarTab = "outline";  // "outline" or "files"
  double split = 0.5;             // the editor's share of the split view, 0.2 to 0.8
  std::uint32_t fontSize = 15;    // 11 to 26
  bool remoteImages = true;
  bool syncScroll = true;
  std::vector<std::string> recent;  // absolute paths, newest first, no empties or repeats, at most 12

  static inline constexpr std::size_t max_recent = 12;

  static Settings defaults() { return {}; }

  // Every field forced into its allowed values.
  Settings normalized() const;

  // Moves the path to the front of `recent` (inserting it when new) and keeps the first 12.
  void touch_recent(std::string_view path);

  // JSON forms (defined with the other records): compact, the indented form of the settings file, and the
  // readers of a parsed value (command arguments) and of a file's text. Readers never normalise.
  std::string to_json() const;
  std::string to_json_indented() const;
  static Result<Settings, std::string> from_json(const Json& value);
  static Result<Settings, std::string> from_json_text(std::string_view text);

  bool operator==(const Settings&) const = default;
};

namespace settings {

// The normalised record of the file; any problem with the file gives the defaults.
Settings load(const std::filesystem::path& file);

// Writes the record unchanged as indented JSON, creating missing folders first.
DocResult<void> save(const std::filesystem::path& file, const Settings& record);

}  // namespace settings
