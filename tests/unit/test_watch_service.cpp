// The debounced inotify service against a real temporary folder. Waits are generous and never measure speed.
#include "watch/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "storage_support.h"

using namespace std::chrono_literals;

namespace {

// Collects every batch the service delivers.
struct Recorder {
  // Guards batches, since the service's callback adds to it while the test body reads it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<watch::Batch> batches;

  // The returned function keeps a pointer to this recorder, so the recorder must outlive the
  // service that calls it.
  watch::Callback callback() {
    return [this](const watch::Batch& batch) {
      std::lock_guard lock(mutex);
      batches.push_back(batch);
      changed.notify_all();
    };
  }

  // How many delivered batches hold an event with this path.
  int batches_with(const std::string& path) {
    std::lock_guard lock(mutex);
    return count_locked(path);
  }

  // The caller must hold the mutex. A batch adds at most one however many of its events name the
  // path, so a result of 1 means a single delivery, not a single event.
  int count_locked(const std::string& path) {
    int n = 0;
    for (const auto& batch : batches) {
      bool hit = std::any_of(batch.events.begin(), batch.events.end(), [&](const watch::Event& event) {
        return std::find(event.paths.begin(), event.paths.end(), path) != event.paths.end();
      });
      n += hit;
    }
    return n;
  }

  bool wait_for_path(const std::string& path, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    // The predicate runs with the mutex held, so it must use count_locked; batches_with would lock
    // the same mutex a second time. A batch that came before the call satisfies it at once.
    return changed.wait_for(lock, limit, [&] { return count_locked(path) > 0; });
  }

  // Lets any batch that is still on its way arrive.
  static void settle() { std::this_thread::sleep_for(800ms); }
};

using test::TempDir;
const auto write_file = test::spit;

// What another editor does on save: a temporary file beside the target, then one rename over it.
void atomic_save(const fs::path& target, const std::string& text) {
  // Staying in the target's folder keeps the rename within one file system. For doc.md the
  // temporary name is .doc.md.tmp.
  fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp");
  write_file(temp, text);
  fs::rename(temp, target);
}

// Members are destroyed in reverse order, so the service goes before the recorder its callback
// points to and before the folder it watches. doc is built from dir, which must stay above it.
struct Watched {
  TempDir dir;
  Recorder recorder;
  std::unique_ptr<watch::Debouncer> service;
  fs::path doc = dir.path / "doc.md";

  Watched() {
    // Written before the watch is set, so that creating the file is not one of the changes to be
    // counted.
    write_file(doc, "first\n");
    auto started = watch::start(watch::default_timeout, recorder.callback());
    EXPECT_TRUE(started) << started.error();
    service = std::move(started).value();
    EXPECT_TRUE(service->watch(dir.path.string()).ok());
  }
};

TEST(WatchService, EachOutsideChangeOfAFileIsReportedOncePerBurst) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& doc);
  };
  const Case cases[] = {
      {"write", [](const fs::path& doc) { write_file(doc, "second\n"); }},
      {"atomic save", [](const fs::path& doc) { atomic_save(doc, "second\n"); }},
      {"deletion", [](const fs::path& doc) { fs::remove(doc); }},
      {"move away", [](const fs::path& doc) { fs::rename(doc, doc.parent_path() / "elsewhere.md"); }},
      {"several writes", [](const fs::path& doc) {
         for (int i = 0; i < 5; ++i) write_file(doc, std::string(i + 1, 'x'));
       }},
      {"permission change", [](const fs::path& doc) { fs::permissions(doc, fs::perms::owner_read); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watched w;
    c.change(w.doc);
    EXPECT_TRUE(w.recorder.wait_for_path(w.doc.string()));
    // The wait ends with the first batch; without this pause a second one for the same burst could
    // arrive after the count and go unnoticed.
    Recorder::settle();
    EXPECT_EQ(w.recorder.batches_with(w.doc.string()), 1);
  }
}

TEST(WatchService, ReadingAFileIsNotAChange) {
  Watched w;
  std::string text;
  std::ifstream(w.doc) >> text;
  write_file(w.dir.path / "other.md", "x");  // something must happen, so the test knows events flow
  ASSERT_TRUE(w.recorder.wait_for_path((w.dir.path / "other.md").string()));
  Recorder::settle();
  EXPECT_EQ(w.recorder.batches_with(w.doc.string()), 0);
}

TEST(WatchService, SubfoldersAreNotWatched) {
  Watched w;
  fs::create_directory(w.dir.path / "sub");
  ASSERT_TRUE(w.recorder.wait_for_path((w.dir.path / "sub").string()));
  write_file(w.dir.path / "sub" / "doc.md", "inner");
  Recorder::settle();
  EXPECT_EQ(w.recorder.batches_with((w.dir.path / "sub" / "doc.md").string()), 0);
}

TEST(WatchService, AFolderWatchedUnderTwoNamesReportsUnderBoth) {
  Watched w;
  TempDir other;
  fs::path link = other.path / "link";
  fs::create_directory_symlink(w.dir.path, link);
  ASSERT_TRUE(w.service->watch(link.string()).ok());
  write_file(link / "doc.md", "through the link");
  ASSERT_TRUE(w.recorder.wait_for_path(w.doc.string()));
  EXPECT_TRUE(w.recorder.wait_for_path((link / "doc.md").string()));
  Recorder::settle();
  // The second watch on the same folder must not make the first name be reported twice.
  EXPECT_EQ(w.recorder.batches_with(w.doc.string()), 1);
}

TEST(WatchService, RefusesWhatIsNotAFolder) {
  Watched w;
  // The explicit length 3 keeps the NUL inside the last path; built from the literal alone, the
  // string would stop at "a".
  for (const std::string& path : {(w.dir.path / "missing").string(), w.doc.string(), std::string("a\0b", 3)}) {
    auto status = w.service->watch(path);
    ASSERT_FALSE(status.ok()) << path;
    EXPECT_NE(status.error(), "") << path;
  }
}

TEST(WatchService, NothingIsDeliveredAfterStop) {
  Watched w;
  w.service.reset();
  write_file(w.doc, "after stop");
  Recorder::settle();
  std::lock_guard lock(w.recorder.mutex);
  EXPECT_TRUE(w.recorder.batches.empty());
}

TEST(WatchService, AFileChangingWithoutPauseIsStillReported) {
  Watched w;
  // Writes every 100 ms never leave the file quiet for the timeout; they must not hide the change forever.
  bool seen = false;
  // At most 40 writes, about four seconds in all; the loop ends at the first report.
  for (int i = 0; i < 40 && !seen; ++i) {
    write_file(w.doc, std::to_string(i));
    std::this_thread::sleep_for(100ms);
    seen = w.recorder.batches_with(w.doc.string()) > 0;
  }
  EXPECT_TRUE(seen);
}

TEST(WatchService, StoppingFromInsideTheCallbackDoesNotDeadlock) {
  TempDir dir;
  std::mutex mutex;
  std::condition_variable done;
  std::unique_ptr<watch::Debouncer> service;
  bool stopped = false;
  auto started = watch::start(watch::default_timeout, [&](const watch::Batch&) {
    std::lock_guard lock(mutex);
    // Destroys the service while its own callback is still running.
    service.reset();
    stopped = true;
    done.notify_all();
  });
  ASSERT_TRUE(started);
  {
    // A callback that comes early waits on this mutex until service is assigned, so its reset()
    // finds the running service and not an empty pointer.
    std::lock_guard lock(mutex);
    service = std::move(started).value();
    ASSERT_TRUE(service->watch(dir.path.string()).ok());
  }
  write_file(dir.path / "x.md", "x");
  // wait_for gives up the mutex while it waits, which lets the callback take it and set stopped.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(done.wait_for(lock, 5s, [&] { return stopped; }));
}

}  // namespace
