// The synchronous commands: they run on the main thread inside the dispatcher and answer before it returns.
#include <sys/stat.h>

#include <cctype>

#include "commands/app_state.h"
#include "commands/args.h"
#include "commands/commands.h"
#include "commands/live_draft.h"
#include "commands/paths.h"
#include "commands/watch_document.h"
#include "shell/services.h"
#include "texts.h"

namespace commands {

// The draft state must be settled before the exit is requested: `LiveDraft::quit` sets the flags
// that make `write_on_exit` return early, so the deleted draft file is not written again.
Answer quit(const Request& request) {
  LiveDraft::of(request.handle).quit();
  shell::exit(request.handle, 0);
  return json_null();
}

Answer print(const Request& request) {
  if (auto status = shell::print(request.webview); !status) return fail(status.error());
  return json_null();
}

Answer unwatch(const Request& request) {
  // No path is given, where the document commands pass the one to watch.
  watch_document(request.handle.state<App>(), request.handle, std::nullopt);
  return json_null();
}

Answer take_pending(const Request& request) {
  App& app = request.handle.state<App>();
  std::vector<std::string> paths;
  {
    std::lock_guard lock(app.pending.mutex);
    // Swapping empties the shared list under the lock, so each path is handed out once. The JSON
    // is built after the lock is released, and an empty list answers [].
    paths.swap(app.pending.value);
  }
  return json_text(Json(paths));
}

// Unlike `quit`, this leaves the dirty flag and the draft alone. A window that is already gone
// still answers null.
Answer close_window(const Request& request) {
  if (auto window = shell::find_window(request.handle, "main")) (void)window->close();
  return json_null();
}

Answer set_dirty(const Request& request) {
  auto dirty = read_bool_arg(request.cmd, request.args, "dirty");
  if (!dirty) return fail(dirty.error());
  // The arrival number lets late drafts be told apart: after a clean report numbered 8, draft 7 is
  // dropped even if report 9 has made the document dirty again.
  LiveDraft::of(request.handle).set_dirty(*dirty, request.arrival);
  return json_null();
}

Answer discard_draft(const Request& request) {
  auto id = read_string_arg(request.cmd, request.args, "id");
  if (!id) return fail(id.error());
  auto folder = offered_drafts_dir(request.handle);
  if (!folder) return fail(folder.error());
  // The id from the page is not used as a path itself; when it yields no file in the offered
  // drafts folder, the call fails and nothing is deleted.
  auto file = recovery::offered_path(folder.value(), *id);
  if (!file) return fail(std::string(texts::invalid_draft));
  recovery::clear(*file);
  return json_null();
}

Answer open_external(const Request& request) {
  auto target = read_string_arg(request.cmd, request.args, "target");
  if (!target) return fail(target.error());
  const std::string& text = *target;
  // The lower-case copy serves the scheme test alone; the target is passed on as written, because
  // the rest of a URL may depend on case.
  std::string lower = text;
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.size() >= 7 &&
      (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0)) {
    if (auto opened = shell::open_url(request.handle, text); !opened) return fail(opened.error());
    return json_null();
  }
  std::string path = absolute_path(text);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(std::string(texts::file_not_found_at) + path_text(path));
  if (auto shown = shell::reveal_path(request.handle, path); !shown) return fail(shown.error());
  return json_null();
}

}  // namespace commands
