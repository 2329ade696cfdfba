// Window events: a close held while the document has unsaved changes, and file drags told to the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

struct DragPayload {
  enum class State { Enter, Over, Drop, Leave };
  State state = State::Enter;
  std::vector<std::string> paths;  // Drop
  double x = 0, y = 0;             // Over, Drop: logical pixels

  std::string to_json() const;  // compact JSON text
};

std::vector<std::string> dropped_paths_to_strings(const std::vector<std::string>& paths);

void on_window_event(shell::Handle handle, const shell::Window& window, shell::WindowEvent& event);
