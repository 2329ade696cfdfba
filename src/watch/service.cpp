#include "watch/service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace watch {
namespace {

using Clock = std::chrono::steady_clock;

// Everything that changes what a reader of the folder would see. Opening and reading are left out: the
// editor re-reads the file after every change it is told about, and that read must not count as a change.
constexpr std::uint32_t event_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

struct Pending {
  std::vector<std::string> paths;
  Clock::time_point first, last;
  std::uint64_t order = 0;  // arrival of the first event, so a batch lists paths in the order they changed
};

// The state of the debouncer, shared by both threads and kept alive by the debouncer thread after the
// service itself is gone.
struct Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  Clock::duration timeout, tick;
  Callback callback;
  std::unordered_map<std::string, Pending> pending;  // by the first name of the changed entry
  std::vector<std::string> errors;
  std::uint64_t next_order = 0;
};

// A path that keeps changing without a pause is still reported this long after its first change, so a
// file that another program appends to steadily does not go unreported.
Clock::duration longest_wait(const Shared& shared) { return 4 * shared.timeout; }

void queue_event(Shared& shared, std::vector<std::string> paths, Clock::time_point now) {
  auto [it, fresh] = shared.pending.try_emplace(paths.front());
  Pending& entry = it->second;
  if (fresh) {
    entry.paths = std::move(paths);
    entry.first = now;
    entry.order = shared.next_order++;
  }
  entry.last = now;
}

// Takes the paths that have been quiet for the timeout (or waited too long), oldest first.
Batch take_ready(Shared& shared, Clock::time_point now) {
  std::vector<Pending> ready;
  for (auto it = shared.pending.begin(); it != shared.pending.end();) {
    const Pending& entry = it->second;
    if (now - entry.last >= shared.timeout || now - entry.first >= longest_wait(shared)) {
      ready.push_back(std::move(it->second));
      it = shared.pending.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(ready.begin(), ready.end(), [](const Pending& a, const Pending& b) { return a.order < b.order; });
  Batch batch;
  batch.events.reserve(ready.size());
  for (Pending& entry : ready) batch.events.push_back(Event{std::move(entry.paths)});
  return batch;
}

void deliver(Shared& shared, const Batch& batch) {
  try {
    shared.callback(batch);
  } catch (...) {
    // The callback's failure is its own; the watch goes on.
  }
}

void debounce_loop(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // Idle until something is queued; then wake every tick until the queue has drained.
    shared->wake.wait(lock, [&] { return shared->stopping || !shared->pending.empty() || !shared->errors.empty(); });
    if (shared->stopping) return;
    shared->wake.wait_for(lock, shared->tick, [&] { return shared->stopping; });
    if (shared->stopping) return;
    Batch errors;
    errors.errors.swap(shared->errors);
    Batch events = take_ready(*shared, Clock::now());
    lock.unlock();
    if (!errors.errors.empty()) deliver(*shared, errors);
    if (!events.events.empty()) deliver(*shared, events);
    lock.lock();
  }
}

std::string join(const std::string& folder, const char* name) {
  if (name[0] == '\0') return folder;
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

}  // namespace

struct Debouncer::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  int inotify_fd = -1;
  int wake_fd = -1;
  std::thread stream;

  // The names under which each watch descriptor was added: the system gives the same descriptor to a
  // folder reached under a second name, and each change is reported under every name.
  std::mutex folders_mutex;
  std::unordered_map<int, std::vector<std::string>> folders;

  alignas(inotify_event) char buffer[64 * 1024];  // the event-stream thread's, for the kernel's records

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void report_error(std::string text) {
    {
      std::lock_guard lock(shared->mutex);
      shared->errors.push_back(std::move(text));
    }
    shared->wake.notify_all();
  }

  // Turns one read's worth of raw inotify records into queued events.
  void take_records(const char* data, std::size_t size) {
    std::vector<std::vector<std::string>> changed;
    bool overflow = false;
    {
      std::lock_guard lock(folders_mutex);
      for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
        const auto* record = reinterpret_cast<const inotify_event*>(data + at);
        at += sizeof(inotify_event) + record->len;
        if (record->mask & IN_Q_OVERFLOW) {
          overflow = true;
          continue;
        }
        auto it = folders.find(record->wd);
        if (it == folders.end()) continue;
        if (record->mask & IN_IGNORED) {
          folders.erase(it);
          continue;
        }
        const char* name = record->len ? record->name : "";
        std::vector<std::string> paths;
        paths.reserve(it->second.size());
        for (const std::string& folder : it->second) paths.push_back(join(folder, name));
        changed.push_back(std::move(paths));
      }
    }
    if (overflow) report_error("inotify event queue overflowed; events were lost");
    if (changed.empty()) return;
    const auto now = Clock::now();
    {
      std::lock_guard lock(shared->mutex);
      for (auto& paths : changed) queue_event(*shared, std::move(paths), now);
    }
    shared->wake.notify_all();
  }

  void stream_loop() {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        report_error(os_error_text(errno));
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        report_error("the inotify descriptor failed");
        return;
      }
      ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        report_error(os_error_text(errno));
        return;
      }
      take_records(buffer, static_cast<std::size_t>(got));
    }
  }
};

Debouncer::Debouncer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Debouncer::~Debouncer() {
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->stopping = true;
  }
  impl_->shared->wake.notify_all();
  std::uint64_t one = 1;
  while (::write(impl_->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  impl_->stream.join();
}

Status Debouncer::watch(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return fail(std::string("file name contained an unexpected NUL byte"));
  std::lock_guard lock(impl_->folders_mutex);
  int wd = ::inotify_add_watch(impl_->inotify_fd, folder.c_str(), event_mask | IN_ONLYDIR);
  if (wd < 0) return fail(os_error_text(errno));
  auto& names = impl_->folders[wd];
  if (std::find(names.begin(), names.end(), folder) == names.end()) names.push_back(folder);
  return {};
}

Result<std::unique_ptr<Debouncer>> start(std::chrono::microseconds timeout, Callback callback) {
  auto impl = std::make_unique<Debouncer::Impl>();
  impl->shared->timeout = timeout;
  impl->shared->tick = timeout / 4;
  impl->shared->callback = std::move(callback);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return fail(os_error_text(errno));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail(os_error_text(errno));
  try {
    std::thread(debounce_loop, impl->shared).detach();
  } catch (const std::system_error& e) {
    return fail(std::string(e.what()));
  }
  try {
    impl->stream = std::thread([raw = impl.get()] { raw->stream_loop(); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(impl->shared->mutex);
      impl->shared->stopping = true;
    }
    impl->shared->wake.notify_all();
    return fail(std::string(e.what()));
  }
  return std::unique_ptr<Debouncer>(new Debouncer(std::move(impl)));
}

}  // namespace watch
