#include "app/watch_document.h"

// The watch service is not here yet: a document is not watched, and no path drops the watch.
void watch_document(App& app, shell::Handle, std::optional<std::string> path) {
  std::lock_guard lock(app.watch.mutex);
  if (path && app.watch.value && app.watch.value->path == *path) return;
  app.watch.value.reset();
}
