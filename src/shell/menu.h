// The menu service: menus are built as values while the application is built, then shown by the shell in
// every window. Accelerators are shown beside the items but not bound: the keys reach the page, which runs
// them itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace shell {

class Handle;

// The system's standard items. Those without an equivalent on this platform build nothing (see `predefined`).
enum class Predefined { About, Hide, HideOthers, ShowAll, Cut, Copy, Paste, Fullscreen, Minimize, Maximize };

struct MenuEntry {
  enum class Kind { Custom, Predefined, Separator, Submenu };
  Kind kind = Kind::Separator;
  std::string id;                  // Custom
  std::string text;                // Custom, Predefined, Submenu (its title)
  bool enabled = true;             // Custom, Submenu
  std::optional<std::string> accelerator;  // Custom: "CmdOrCtrl+Shift+S"
  unsigned accel_key = 0;          // parsed accelerator (a GDK key value) ...
  unsigned accel_mods = 0;         // ... and its modifiers (GDK modifier bits)
  std::string accel_label;         // Custom: what the menu shows for the accelerator, "Ctrl+Shift+S"
  Predefined predefined = Predefined::About;
  std::vector<MenuEntry> items;    // Submenu
};

struct Menu {
  std::vector<MenuEntry> submenus;
};

// Each fails with a description when the entry cannot be made (an accelerator the service cannot read).
Result<MenuEntry> custom_item(Handle handle, std::string id, std::string text, bool enabled,
                              std::optional<std::string> accelerator);
// None when the platform has no such item (Hide Others, Show All): the item is left out.
Result<std::optional<MenuEntry>> predefined_item(Handle handle, Predefined kind, std::string text);
Result<MenuEntry> separator(Handle handle);
Result<MenuEntry> submenu(Handle handle, std::string title, bool enabled, std::vector<MenuEntry> items);
Result<Menu> menu_bar(Handle handle, std::vector<MenuEntry> submenus);

}  // namespace shell
