// The debounced file-watch service: folders watched non-recursively through inotify, raw events gathered per
// path and handed to a callback once a path has stayed quiet for the debounce timeout.
//
// Two threads per service. The event-stream thread reads the inotify descriptor and queues each raw event
// under the path it names. The debouncer thread wakes every tick while anything is queued and hands the paths
// that have been quiet for the timeout to the callback, one batch at a time. Stopping the service (destroying
// it) waits for the event-stream thread only: the debouncer thread may be inside the callback at that moment,
// and the callback's owner must not be made to wait on it, so it finishes that one batch and ends on its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace watch {

// One debounced event: every name under which the changed entry was reported (a folder watched under two
// names, say through a symbolic link, reports each change under both).
struct Event {
  std::vector<std::string> paths;
};

// Either a list of debounced events or a list of errors of the event stream, never both.
struct Batch {
  std::vector<Event> events;
  std::vector<std::string> errors;
};

using Callback = std::function<void(const Batch&)>;

inline constexpr std::chrono::microseconds default_timeout{250'000};

// A running service; destroying it stops the watch.
class Debouncer {
 public:
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Watches the folder's direct entries (not its subfolders). A symbolic link to a folder is followed; a path
  // that is not a folder is refused, with the system's reason.
  Status watch(const std::string& folder);

  struct Impl;

 private:
  explicit Debouncer(std::unique_ptr<Impl> impl);
  friend Result<std::unique_ptr<Debouncer>> start(std::chrono::microseconds timeout, Callback callback);

  std::unique_ptr<Impl> impl_;
};

// Starts the service with the debounce timeout; the debouncer thread wakes every quarter of it. Fails with the
// system's reason when the service cannot be started.
Result<std::unique_ptr<Debouncer>> start(std::chrono::microseconds timeout, Callback callback);

}  // namespace watch
