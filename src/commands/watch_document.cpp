#include "commands/watch_document.h"

#include <exception>
#include <memory>
#include <utility>

#include "commands/commands.h"
#include "commands/paths.h"
#include "watch/service.h"
#include "watch/watch_list.h"

namespace {

// The service's callback: one "file-changed" for a batch that touches the watched file, however many of its
// paths do. It reads only what it holds, so stopping a watch never waits on it.
void notify_file_changed(shell::Handle handle, const watch::WatchList& list, const std::string& payload,
                         const watch::Batch& batch) {
  for (const watch::Event& event : batch.events) {
    for (const std::string& path : event.paths) {
      if (watch::event_concerns_watched(list, path)) {
        shell::emit_text(handle, "file-changed", payload);  // a page that cannot be told is not an error here
        return;
      }
    }
  }
}

// A new watch of the path, or none when no folder of it can be watched.
std::optional<Watch> start_watch(shell::Handle handle, const std::string& path) {
  std::vector<watch::Pair> pairs = watch::watch_pairs(path);
  if (pairs.empty()) return std::nullopt;
  std::string payload = commands::json_text(Json(commands::path_text(path)));
  auto started = watch::start(watch::default_timeout,
                              [handle, list = watch::build_watch_list(pairs), payload](const watch::Batch& batch) {
                                notify_file_changed(handle, list, payload, batch);
                              });
  if (!started) return std::nullopt;
  bool watching = false;
  for (const watch::Pair& pair : pairs) watching |= started.value()->watch(pair.folder).ok();
  if (!watching) return std::nullopt;
  return Watch{path, std::move(started).value()};
}

}  // namespace

void watch_document(App& app, shell::Handle handle, std::optional<std::string> path) {
  // Held for the whole replacement, so two calls never interleave and the later one's path stays watched.
  std::lock_guard lock(app.watch.mutex);
  std::optional<Watch>& current = app.watch.value;
  if (current && path && watch::same_path(current->path, *path)) return;
  current.reset();  // stops the old watch: its event stream ends here, its debouncer at its next wake-up
  if (!path) return;
  try {
    current = start_watch(handle, *path);
  } catch (const std::exception&) {
    // Watching is a help, never a condition: the command that asked goes on without it.
  }
}
