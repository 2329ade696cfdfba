// The dialog service (native file panels) and the opener (the system's default handlers).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace shell {

class Handle;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct FileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> start_folder;
  std::optional<std::string> suggested_name;  // save panels
  std::optional<std::string> parent_window;   // a window label; the panel is attached to it when it exists
};

// Shows the panel on the main thread and waits for the user: the chosen file as raw path bytes, or none when
// the panel was cancelled or the answer is no local file. Blocks the calling thread, which must not be the
// main thread.
std::optional<std::string> pick_file(Handle handle, const FileDialog& dialog);

// Opens a web or mail address with the system's default handler; fails with the system's text.
Status open_url(Handle handle, const std::string& url);
// Shows the file selected in a file manager window; without one, opens the containing folder.
Status reveal_path(Handle handle, const std::string& path);

}  // namespace shell
