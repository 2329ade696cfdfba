// The command dispatcher: the table of the page's commands, each run on the main thread or as a task.
#pragma once

#include <string_view>

#include "commands/commands.h"
#include "shell/shell.h"

struct CommandEntry {
  std::string_view name;
  bool task;  // runs on the runtime's workers; otherwise on the main thread, before the dispatcher returns
  commands::Answer (*body)(const commands::Request&);
};

// Every command the page may call, exactly by name.
const CommandEntry* find_command(std::string_view name);

// Takes the request when its name is in the table (false: the shell answers "Command … not found").
bool handle_invoke(shell::Handle handle, shell::Invoke& invoke);
