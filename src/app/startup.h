// Start-up and run events: the setup step that opens the window, the documents handed to the program, and
// the dirty-exit draft.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

Status setup_app(shell::Handle handle);

// The navigation filter of the window "main": true lets the navigation happen.
bool navigation_policy(shell::Handle handle, const shell::Url& url);
void new_window_policy(const shell::Url& url);

// The documents named by the process arguments (the program's own path first): every argument after the
// first that does not begin with "-", as text.
std::vector<std::string> launch_paths(const std::vector<std::string>& arguments);
// The local file paths of the URLs of a documents-opened event; other URLs are skipped.
std::vector<std::string> opened_paths(const std::vector<std::string>& urls);
// Appends the paths to `App::pending` and tells the page; an empty list does nothing.
void queue_open_paths(shell::Handle handle, std::vector<std::string> paths);

void on_run_event(shell::Handle handle, const shell::RunEvent& event);

void warm_highlighter();
