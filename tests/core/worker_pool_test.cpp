/*
 * Checks a pool that starts threads on demand, reuses idle ones, lets them retire and stops
 * growing at a cap, and the wrapper that turns an exception into an error text. Tasks report
 * through latches, promises and atomics, and the tests poll for the state they need, so a slow
 * machine delays them without failing them. Bodies held at a latch keep their threads occupied,
 * which makes growth and queueing visible.
 */
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

namespace norv::core {
namespace {

using namespace std::chrono_literals;

// Waits (without asserting how long it takes) until pred holds.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, GrowsPastBlockedWork) {
  WorkerPool pool;
  constexpr int blocked = 24;
  std::latch release(1);
  std::atomic<int> started{0};
  for (int i = 0; i < blocked; ++i) {
    pool.submit(pool.next_task_number(), [&] {
      ++started;
      release.wait();
    });
  }
  // Every blocked body runs at once, and quick work still gets through.
  ASSERT_TRUE(eventually([&] { return started.load() == blocked; }));
  // With all 24 threads held, this can finish only on a further one, hence the peak of at least 25
  // below.
  std::promise<void> quick;
  pool.submit(pool.next_task_number(), [&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_GE(pool.peak_threads(), static_cast<size_t>(blocked + 1));
  release.count_down();
}

TEST(WorkerPool, ReusesAnIdleThread) {
  WorkerPool pool;
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    pool.submit(pool.next_task_number(), [&] { done.set_value(); });
    done.get_future().wait();
    // The promise is set inside the body, before its thread is idle again. Without this wait the
    // next submit could find no idle thread and start a second one.
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
  }
  EXPECT_EQ(pool.peak_threads(), 1u);
}

TEST(WorkerPool, IdleThreadsRetireAndNewWorkStillRuns) {
  WorkerPool pool({.max_threads = 8, .idle_timeout = 20ms});
  std::promise<void> first;
  pool.submit(pool.next_task_number(), [&] { first.set_value(); });
  first.get_future().wait();
  // Even the last thread retires, so the second task needs a newly started one.
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  std::promise<void> second;
  pool.submit(pool.next_task_number(), [&] { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, StopsGrowingAtItsCap) {
  WorkerPool pool({.max_threads = 2, .idle_timeout = 10s});
  std::latch release(1);
  std::atomic<int> running{0}, finished{0};
  for (int i = 0; i < 3; ++i) {
    pool.submit(pool.next_task_number(), [&] {
      ++running;
      release.wait();
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
  // Gives a wrongly started third body time to show itself before the count is read again.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(running.load(), 2);  // the third waits for a thread
  release.count_down();
  ASSERT_TRUE(eventually([&] { return finished.load() == 3; }));
  EXPECT_EQ(pool.peak_threads(), 2u);
}

TEST(WorkerPool, ShutdownCancelsWhatHasNotStartedAndWaitsForWhatRuns) {
  // One thread, so the second task stays queued as long as the first one waits at the latch.
  auto pool = std::make_unique<WorkerPool>(WorkerPool::Options{.max_threads = 1});
  std::latch release(1);
  std::atomic<bool> first_done{false}, second_ran{false}, second_cancelled{false};
  std::atomic<bool> first_started{false};
  pool->submit(1, [&] {
    first_started = true;
    release.wait();
    first_done = true;
  });
  pool->submit(2, [&] { second_ran = true; }, [&] { second_cancelled = true; });
  ASSERT_TRUE(eventually([&] { return first_started.load(); }));
  // Shutdown waits for the running task, which waits for the latch opened below; called on this
  // thread it would never return.
  std::thread stopper([&] { pool->shutdown(); });
  // The cancel callback has to come while the first task is still held, not after it has ended.
  ASSERT_TRUE(eventually([&] { return second_cancelled.load(); }));
  release.count_down();
  stopper.join();
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(pool->submit(3, [] {}));
}

TEST(RunBlocking, TurnsAnEscapedFailureIntoTheTasksText) {
  auto ok = run_blocking(4, []() -> Result<int> { return 7; });
  EXPECT_EQ(ok, 7);
  auto err = run_blocking(5, []() -> Result<int> { return fail("its own text"); });
  EXPECT_EQ(err.error(), "its own text");
  auto threw = run_blocking(6, []() -> Result<int> { throw std::runtime_error("boom"); });
  EXPECT_EQ(threw.error(), "task 6 panicked with message \"boom\"");
  // A thrown value that is no exception carries no message, so the text ends after the task's
  // number.
  auto odd = run_blocking(7, []() -> Result<int> { throw 3; });
  EXPECT_EQ(odd.error(), "task 7 panicked");
  EXPECT_EQ(task_cancelled_text(8), "task 8 was cancelled");
}

}  // namespace
}  // namespace norv::core
