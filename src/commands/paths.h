// Paths: making the page's paths absolute, paths as text for the page, and the program's own files.
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "shell/shell.h"

namespace commands {

// A path beginning with "/" is kept; any other (the empty one too) is joined to the current folder with one
// separator. No "~" expansion. When the current folder is unknown the path stays as given.
std::string absolute_path(std::string_view path);

// A path's bytes as text: every invalid UTF-8 sequence becomes U+FFFD.
std::string path_text(std::string_view bytes);

// The program's own files in the application's folders (the folders are not created here).
Result<std::string> settings_file_path(shell::Handle handle);
Result<std::string> recovery_file_path(shell::Handle handle);
Result<std::string> offered_drafts_dir(shell::Handle handle);

}  // namespace commands
