#pragma once
// The pool every page command body runs on. It reuses idle threads, adds a
// thread whenever work arrives and none is idle (up to a high cap, so a
// sign-in waiting minutes never holds up an install), and lets a thread that
// stayed idle for a while retire.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/result.hpp"

namespace norv::core {

class WorkerPool {
 public:
  struct Options {
    size_t max_threads = 512;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  WorkerPool() : WorkerPool(Options{}) {}
  explicit WorkerPool(Options options);
  // Cancels what has not started and waits for what runs.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues work under the given task number. on_cancel runs instead when the
  // pool shuts down before the work started. False once shut down.
  bool submit(uint64_t task, std::function<void()> work, std::function<void()> on_cancel = {});
  // A fresh task number.
  uint64_t next_task_number();
  // Same as the destructor, callable early.
  void shutdown();

  size_t thread_count() const;
  size_t idle_count() const;
  size_t peak_threads() const;

 private:
  struct Job {
    uint64_t task;
    std::function<void()> work, on_cancel;
  };
  void worker(std::list<std::thread>::iterator self);
  void reap_locked(std::vector<std::thread>& out);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::list<std::thread> threads_;
  std::vector<std::thread> finished_;
  size_t idle_ = 0;
  size_t peak_ = 0;
  bool stopping_ = false;
  uint64_t next_task_ = 1;
};

// Runs a command body and turns an escaped exception into the text a
// failed task gets: 'task 7 panicked with message "…"'.
template <class F>
auto run_blocking(uint64_t task, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(fmt::format("task {} panicked with message \"{}\"", task, e.what()));
  } catch (...) {
    return fail(fmt::format("task {} panicked", task));
  }
}

inline std::string task_cancelled_text(uint64_t task) { return fmt::format("task {} was cancelled", task); }

}  // namespace norv::core
