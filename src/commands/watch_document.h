// The watch of the open document: keeps, replaces or drops the one watch in `App::watch`.
#pragma once

#include <optional>
#include <string>

#include "commands/app_state.h"
#include "shell/shell.h"

// Afterwards `App::watch` holds a watch of `path`, or nothing when there is no path. Never fails.
void watch_document(App& app, shell::Handle handle, std::optional<std::string> path);
