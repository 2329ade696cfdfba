// The task runtime: a pool of workers for the asynchronous commands and a growing pool for blocking work.
// Both pools grow when every thread is busy, so a task that waits for a dialog never holds up another task.
//
// All background work goes through it (Runtime::global()), with four fixed exceptions, each a thread of its
// own by design: the 8 MiB thread that builds the application context before the event loop exists
// (app/main.cpp); the one detached warm-up thread of the highlighter (app/startup.cpp); one detached thread
// per mdfile request, so that a slow file never queues behind commands (app/mdfile.cpp); and the watch
// service's event-stream and debouncer threads, which live exactly as long as the watch (watch/service.cpp).
// Start no other thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <type_traits>

#include "result.h"

namespace shell {

class Pool {
 public:
  // `keep` threads stay after they idle; threads beyond that end after `idle_ms` without work.
  Pool(std::size_t keep, int idle_ms);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t keep_;
  int idle_ms_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime();
  static Runtime& global();

  // Runs a task on a worker thread. An exception that escapes it is swallowed (the task answers for itself).
  void spawn(std::function<void()> task);

  // Starts `work` on the blocking pool, for the caller to do something else meanwhile; `wait` takes its
  // result. The caller waits before anything `work` uses goes away.
  template <class F>
  auto start_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    std::packaged_task<T()> job(std::move(work));
    auto future = job.get_future();
    blocking_.post([job = std::make_shared<std::packaged_task<T()>>(std::move(job))] { (*job)(); });
    return future;
  }

  // The result of work started with `start_blocking`. An exception inside it becomes the error text.
  template <class T>
  static Result<T> wait(std::future<T>& future) {
    try {
      if constexpr (std::is_void_v<T>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::exception& e) {
      return fail(std::string("blocking task failed: ") + e.what());
    } catch (...) {
      return fail("blocking task failed");
    }
  }

  // Runs `work` on the blocking pool and waits for it. An exception inside it becomes the error text.
  template <class F>
  auto blocking(F work) -> Result<std::invoke_result_t<F>> {
    auto future = start_blocking(std::move(work));
    return wait(future);
  }

 private:
  Pool workers_;
  Pool blocking_;
};

}  // namespace shell
