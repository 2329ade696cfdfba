// The native menu bar: its table of entries, its construction through the shell's menu service, and what a
// chosen item does.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "shell/shell.h"

struct MenuRow {
  enum class Kind { Custom, Predefined, Separator };
  Kind kind;
  std::string_view id;    // Custom
  std::string_view text;  // Custom, Predefined
  std::optional<std::string_view> accelerator;
  shell::Predefined predefined = shell::Predefined::About;
};

struct SubmenuRows {
  std::string_view title;
  std::vector<MenuRow> rows;
};

const std::vector<SubmenuRows>& menu_table();

Result<shell::Menu> build_menu(shell::Handle handle);
void on_menu_event(shell::Handle handle, const std::string& id);
