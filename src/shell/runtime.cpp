/*
 * Runs posted jobs on detached threads that grow with demand. Under one mutex, post queues a job
 * and either wakes an idle worker or starts a thread, while work takes jobs from the front and
 * runs them unlocked.
 */
#include "shell/runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace shell {

Pool::Pool(std::size_t keep, int idle_ms) : keep_(keep), idle_ms_(idle_ms) {}

Pool::~Pool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  done_.wait(lock, [this] { return threads_ == 0; });
}

void Pool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A woken worker stays counted in idle_ until it holds the mutex again, so idle_ is compared
  // with the whole queue: with one idle worker and two queued jobs, 1 >= 2 fails and a thread
  // starts.
  if (idle_ >= jobs_.size()) {
    ready_.notify_one();
    return;
  }
  // Every thread is busy (perhaps waiting for a dialog): grow rather than queue behind it.
  ++threads_;
  std::thread([this] { work(); }).detach();
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      bool woken = true;
      if (threads_ > keep_) {
        woken = ready_.wait_for(lock, std::chrono::milliseconds(idle_ms_),
                                [this] { return stopping_ || !jobs_.empty(); });
      } else {
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      }
      --idle_;
      if (stopping_ || (!woken && jobs_.empty())) break;
      if (jobs_.empty()) continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    // Destroys the job's captures while the mutex is free, since a destructor that posts again
    // would otherwise deadlock.
    job = nullptr;
    lock.lock();
  }
  --threads_;
  done_.notify_all();
}

Runtime::Runtime()
    : workers_(std::max(4u, std::thread::hardware_concurrency()), 10'000), blocking_(0, 10'000) {}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

}  // namespace shell
