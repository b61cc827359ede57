/*
 * Runs queued jobs on threads that start on demand and retire after idling. One mutex guards the
 * queue, the thread list and the counters, while jobs and cancel callbacks run without it. A
 * leaving thread moves its own handle to finished_, and the next submit or shutdown joins it.
 */
#include "core/worker_pool.hpp"

namespace norv::core {

WorkerPool::WorkerPool(Options options) : options_(options) {
  // With a cap of zero no thread would ever start and accepted work would wait forever.
  if (options_.max_threads == 0) options_.max_threads = 1;
}

WorkerPool::~WorkerPool() { shutdown(); }

uint64_t WorkerPool::next_task_number() {
  std::lock_guard lock(mutex_);
  return next_task_++;
}

bool WorkerPool::submit(uint64_t task, std::function<void()> work, std::function<void()> on_cancel) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    reap_locked(done);
    queue_.push_back({task, std::move(work), std::move(on_cancel)});
    // Grow whenever the waiting work outnumbers the idle threads.
    if (queue_.size() > idle_ && threads_.size() < options_.max_threads) {
      // The new thread first needs mutex_, held here, so it cannot touch *self before the handle
      // is assigned. With one idle thread and one job already waiting, a second job makes 2 > 1
      // and starts a thread.
      threads_.emplace_back();
      auto self = std::prev(threads_.end());
      *self = std::thread([this, self] { worker(self); });
      peak_ = std::max(peak_, threads_.size());
    } else {
      cv_.notify_one();
    }
  }
  for (auto& t : done) t.join();
  return true;
}

void WorkerPool::reap_locked(std::vector<std::thread>& out) {
  for (auto& t : finished_) out.push_back(std::move(t));
  finished_.clear();
}

void WorkerPool::worker(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idle_;
      bool woke = cv_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long: retire
    }
    if (stopping_) break;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.work();
    // Destroys the job's captures before the lock is taken again.
    job = {};
    lock.lock();
  }
  // Hand our own thread object to whoever joins next.
  finished_.push_back(std::move(*self));
  threads_.erase(self);
  cv_.notify_all();
}

// Must not be called from a job: that job's thread would stay in threads_ and the wait below would
// never end.
void WorkerPool::shutdown() {
  std::deque<Job> cancelled;
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      cancelled.swap(queue_);
      cv_.notify_all();
    }
  }
  for (auto& job : cancelled) {
    if (job.on_cancel) job.on_cancel();
  }
  std::vector<std::thread> done;
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return threads_.empty(); });
    reap_locked(done);
  }
  for (auto& t : done) t.join();
}

size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t WorkerPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

size_t WorkerPool::peak_threads() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

}  // namespace norv::core
