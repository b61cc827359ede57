/*
 * Checks what the program does once its last window is closed: start a copy in the tray, end, keep
 * running, or wait for installs and an update check to finish first. The larger tests run a
 * Desktop on a fake shell and act inside the callback given to run: close a window, drain the
 * queued work, then read the relaunches, exit requests and deferred flag. Work begun on other
 * threads is awaited with drain_until before it is judged. The last tests leave the shell out and
 * call Lifecycle directly, to race its two entry points and to check the counter.
 */
#include "core/lifecycle.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>
#include <thread>
#include <latch>
#include <mutex>

#include "core/desktop_harness.hpp"

namespace norv::core {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using test::Kit;
using shell::FakeShell;

const char* const relaunch_failed = "[window] menu-bar relaunch failed, staying resident: ";

// An install whose body waits until the test lets it finish.
struct BlockedInstalls {
  // Guards the map, since a waiting install asks for its gate on another thread than the test that
  // opens it.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::latch>> gates;
  // Whichever side asks first creates the gate, so a release that comes before the install is not
  // lost: the later wait finds the count at zero and returns. The latch is handed out to be waited
  // on outside the lock, because waiting under it would block the release.
  std::shared_ptr<std::latch> gate(const std::string& slug) {
    std::lock_guard lock(mutex);
    auto& g = gates[slug];
    if (!g) g = std::make_shared<std::latch>(1);
    return g;
  }
  // Once per slug: the latch starts at one, and counting it down again would take it below zero.
  void release(const std::string& slug) { gate(slug)->count_down(); }
  void release_all() {
    std::lock_guard lock(mutex);
    for (auto& [slug, g] : gates) {
      if (g->try_wait() == false) g->count_down();
    }
  }
  // The handler holds a pointer to this object, which therefore has to outlive the installs it
  // blocks.
  void install_into(DesktopEffects& fx) {
    fx.handlers.install_cmd = [this](const EventSink&, const std::string& slug, bool) -> Answer {
      gate(slug)->wait();
      return ordered_json{{"slug", slug}};
    };
  }
};

TEST(CloseDecision, NothingRunningRelaunchesIntoTheTrayAndExitsZero) {
  // No kit and an idle kit must come out alike; the one that holds a close back is a checking kit.
  for (Kit kit : {Kit::none, Kit::idle}) {
    Desktop d;
    d.kit = kit;
    int code = d.run({}, [&](FakeShell& s) {
      s.user_closes("main");
      EXPECT_EQ(d.relaunches, 0);  // decided once the exit request has been refused
      s.drain();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(d.relaunches, 1);
    // Comparing the whole list proves both the code and that the exit was asked for once.
    EXPECT_EQ(d.shell.exit_requests, std::vector<int>{0});
    EXPECT_FALSE(d.lifecycle->close_deferred());
    EXPECT_EQ(d.err.text(), "");
  }
}

// Without a tray host there is nowhere to stay unseen: the close ends the
// program, after the same wait for busy operations, and starts no copy.
TEST(CloseDecision, WithoutATrayHostTheCloseEndsTheProgramOnceNothingIsBusy) {
  for (bool busy : {false, true}) {
    Desktop d;
    d.shell.tray_host = false;
    BlockedInstalls installs;
    installs.install_into(d.fx);
    int code = d.run({}, [&](FakeShell& s) {
      std::shared_ptr<shell::InvokeResult> install;
      if (busy) {
        install = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
        // The install starts on its own thread. Closing before it is counted could find nothing
        // busy and end the program at once.
        ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 1; }));
      }
      s.user_closes("main");
      s.drain();
      if (busy) {
        EXPECT_TRUE(d.shell.exit_requests.empty());
        EXPECT_TRUE(d.lifecycle->close_deferred());
        installs.release("tavro");
        // The install ends on another thread, so its decision may not be queued yet when the gate
        // opens. This keeps draining until the count is zero and the deferral is gone.
        ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 0 && !d.lifecycle->close_deferred(); }));
        s.drain();
        EXPECT_TRUE(install->wait());
      }
    });
    EXPECT_EQ(code, 0) << busy;
    EXPECT_EQ(d.relaunches, 0) << busy;
    EXPECT_EQ(d.shell.exit_requests, std::vector<int>{0}) << busy;
    EXPECT_EQ(d.err.text(), "") << busy;
  }
}

// A start for the tray where there is none says so once, and stays reachable
// by a second start.
TEST(CloseDecision, ABackgroundStartWithoutATrayHostSaysItCannotStayInOne) {
  Desktop d;
  d.shell.tray_host = false;
  d.run({"--background"}, [&](FakeShell& s) { s.drain(); });
  // The whole error text is compared, so printing the line twice would fail too.
  EXPECT_EQ(d.err.text(),
            "[window] no tray here to stay in: Norv Suite runs without a window until it is started again, and ends "
            "when its window is closed\n");
  EXPECT_FALSE(d.shell.window_exists("main"));
}

TEST(CloseDecision, AnInstallDefersTheCloseUntilItEnds) {
  Desktop d;
  BlockedInstalls installs;
  installs.install_into(d.fx);
  d.run({}, [&](FakeShell& s) {
    auto install = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 1; }));
    s.user_closes("main");
    s.drain();
    EXPECT_EQ(d.relaunches, 0);
    EXPECT_TRUE(d.lifecycle->close_deferred());
    installs.release("tavro");
    // A single drain could run before the install's end has queued anything, so the queue is
    // served until the relaunch shows.
    ASSERT_TRUE(s.drain_until([&] { return d.relaunches == 1; }));
    EXPECT_TRUE(install->wait());
  });
  EXPECT_EQ(d.shell.exit_code, 0);
  EXPECT_FALSE(d.lifecycle->close_deferred());
}

TEST(CloseDecision, WithTwoInstallsOnlyTheEndOfTheLastDecides) {
  Desktop d;
  BlockedInstalls installs;
  installs.install_into(d.fx);
  d.run({}, [&](FakeShell& s) {
    auto a = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    auto b = s.invoke("install_cmd", {{"slug", "kemto"}, {"overwrite", false}});
    ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 2; }));
    s.user_closes("main");
    s.drain();
    installs.release("tavro");
    // The first install is over and the count has gone from 2 to 1, so whatever its end would post
    // has had its cause.
    ASSERT_TRUE(s.drain_until([&] { return a->settled() && d.lifecycle->busy_count() == 1; }));
    // An end that leaves another operation busy posts no decision at all.
    EXPECT_EQ(s.queued(), 0u);
    EXPECT_EQ(d.relaunches, 0);
    installs.release("kemto");
    ASSERT_TRUE(s.drain_until([&] { return d.relaunches == 1; }));
  });
}

TEST(CloseDecision, AWindowReopenedMeanwhileKeepsTheProgramRunning) {
  Desktop d;
  BlockedInstalls installs;
  installs.install_into(d.fx);
  d.run({}, [&](FakeShell& s) {
    auto install = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 1; }));
    s.user_closes("main");
    s.drain();
    // Letting go of the left button on the tray icon brings the window back while the close is
    // still deferred, so the install's end finds a window open.
    s.fire_tray_icon({shell::TrayEvent::Kind::click, shell::MouseButton::left, shell::ButtonState::up});
    installs.release("tavro");
    ASSERT_TRUE(s.drain_until([&] { return install->settled() && d.lifecycle->busy_count() == 0; }));
    s.drain();
    EXPECT_FALSE(d.lifecycle->close_deferred());
    // A later close decides afresh.
    s.user_closes("main");
    s.drain();
  });
  // This one belongs to the second close; had the first close also been carried out, the count
  // would be 2.
  EXPECT_EQ(d.relaunches, 1);
}

TEST(CloseDecision, AnUpdateCheckIsWaitedForByOneWatcher) {
  Desktop d;
  // Nothing announces the end of a check the way a guard's end does, so it has to be looked for
  // again and again.
  d.kit = Kit::checking;
  d.run({}, [&](FakeShell& s) {
    s.user_closes("main");
    s.drain();
    EXPECT_TRUE(d.lifecycle->watcher_running());
    // Looks go on while the check runs; closing again starts no second watcher.
    int looks = d.kit_looks;
    ASSERT_TRUE(s.drain_until([&] { return d.kit_looks > looks + 3; }));
    s.fire_tray_menu("tray-open");
    s.user_closes("main");
    s.drain();
    EXPECT_EQ(d.lifecycle->watchers_started(), 1u);
    EXPECT_EQ(d.relaunches, 0);
    // Only the value changes here and nobody is told; the watcher's next look has to notice it.
    d.kit = Kit::idle;
    ASSERT_TRUE(s.drain_until([&] { return d.relaunches == 1; }));
  });
  EXPECT_FALSE(d.lifecycle->watcher_running());
  EXPECT_EQ(d.shell.exit_code, 0);
  // The watcher must reach the shell through posted work, not by calling it from its own thread.
  EXPECT_EQ(d.shell.off_thread_calls(), 0u);
}

TEST(CloseDecision, QuittingFromTheTrayIsNeverDeferred) {
  Desktop d;
  BlockedInstalls installs;
  installs.install_into(d.fx);
  int code = d.run({}, [&](FakeShell& s) {
    s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 1; }));
    s.fire_tray_menu("tray-quit");
    // Read without draining first: the exit code is set while the install still counts as busy.
    EXPECT_EQ(s.exit_code, 0);
    // Lets the blocked install body return; otherwise its thread would wait at the gate for good.
    installs.release_all();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(d.relaunches, 0);
}

TEST(CloseDecision, AFailedRelaunchIsReportedAndTheProgramStaysInTheTray) {
  Desktop d;
  d.relaunch_error = "No such file or directory (os error 2)";
  d.run({}, [&](FakeShell& s) {
    s.user_closes("main");
    s.drain();
    // A retry queued by the first drain would run here and add a second line to the error text.
    s.drain();
    EXPECT_FALSE(s.exit_code);
    EXPECT_EQ(d.err.text(), std::string(relaunch_failed) + "No such file or directory (os error 2)\n");
    // Nothing retries by itself; the next close decides again.
    s.fire_tray_menu("tray-open");
    s.user_closes("main");
    s.drain();
  });
  // One attempt for each of the two closes.
  EXPECT_EQ(d.relaunches, 2);
  EXPECT_FALSE(d.shell.exit_code);
  EXPECT_TRUE(d.shell.exit_requests.empty());
}

TEST(CloseDecision, ADecisionThatCannotBePostedIsDropped) {
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    // The close cannot queue its decision now, and it must not fall back to deciding on the spot.
    s.failures.post = true;
    s.user_closes("main");
    s.drain();
    EXPECT_EQ(d.relaunches, 0);
    EXPECT_FALSE(s.exit_code);
    s.failures.post = false;
  });
}

TEST(CloseDecision, ACloseDeferredWhileTheLastGuardEndsIsStillDecided) {
  // The guard ends after the decision has read the busy count and before it
  // marks the close deferred: the end then finds nothing deferred to wake.
  Desktop d;
  BlockedInstalls installs;
  installs.install_into(d.fx);
  d.run({}, [&](FakeShell& s) {
    auto install = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 1; }));
    bool once = true;
    // Runs inside the decision, at the moment described above, and holds it there until the guard
    // is gone. The relaunch then depends on the decision looking at the count again after marking
    // the close deferred.
    d.lifecycle->set_decision_hook([&] {
      // Acts on the first pass only, as a second release would count the opened latch down again.
      if (!std::exchange(once, false)) return;
      installs.release("tavro");
      install->wait();  // settled after the guard has ended
      auto deadline = std::chrono::steady_clock::now() + 10s;
      // Bounded, so that a count that never falls shows as a failed check and not as a hang.
      while (d.lifecycle->busy_count() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    });
    s.user_closes("main");
    ASSERT_TRUE(s.drain_until([&] { return d.relaunches == 1; }));
    // The hook refers to locals of this callback, so it is removed before they go.
    d.lifecycle->set_decision_hook({});
  });
  EXPECT_EQ(d.relaunches, 1);
  EXPECT_FALSE(d.lifecycle->close_deferred());
}

TEST(CloseDecision, TwoWakingsOfOneDeferredCloseStartOneTrayCopy) {
  Desktop d;
  BlockedInstalls installs;
  installs.install_into(d.fx);
  d.run({}, [&](FakeShell& s) {
    auto install = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    ASSERT_TRUE(s.drain_until([&] { return d.lifecycle->busy_count() == 1; }));
    s.user_closes("main");
    s.drain();
    installs.release("tavro");
    // Wait for the end's decision to be queued, without running it.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Sleeps instead of draining, because draining would run the very decision that has to stay
    // queued.
    while ((d.lifecycle->busy_count() != 0 || s.queued() == 0) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(s.queued(), 1u);
    // Another busy operation begins and ends before that decision runs.
    d.lifecycle->busy_guard_begin();
    d.lifecycle->busy_guard_end();
    // The second guard's end finds a decision already on its way and adds none.
    EXPECT_EQ(s.queued(), 1u);
    // And the shell asks twice.
    s.request_exit(std::nullopt);
    s.request_exit(std::nullopt);
    s.drain();
  });
  EXPECT_EQ(d.relaunches, 1);
  // The two requests without a code leave no exit of their own; the single 0 comes from the one
  // decision.
  EXPECT_EQ(d.shell.exit_requests, std::vector<int>{0});
}

// The application as a bare host, for many quick rounds.
struct Host final : LifecycleHost {
  std::atomic<int> relaunches{0}, posts{0};
  std::mutex mutex;
  // Filled by the closing thread or the guard's thread, and emptied by drain on the test's thread.
  std::deque<std::function<void()>> queue;
  // With no window open, the outcome is either a relaunch or a deferral.
  size_t open_window_count() override { return 0; }
  // A varying pause between reading the busy count and recording the
  // decision, where the race lives.
  std::atomic<int> spin{0};
  std::optional<bool> kit_checking() override {
    // The empty assembly statement keeps the compiler from dropping a loop that has no effect.
    for (int i = 0; i < spin.load(); ++i) asm volatile("" ::: "memory");
    return std::nullopt;
  }
  Status relaunch() override {
    ++relaunches;
    return {};
  }
  void exit(int) override {}
  bool post(std::function<void()> work) override {
    std::lock_guard lock(mutex);
    ++posts;
    queue.push_back(std::move(work));
    return true;
  }
  void report(std::string_view) override {}
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex);
        if (queue.empty()) return;
        work = std::move(queue.front());
        queue.pop_front();
      }
      // Run after the lock is given back, since work that posts again would otherwise block on the
      // same mutex.
      work();
    }
  }
};

TEST(CloseDecision, RacingTheLastGuardNeverLosesOrDoublesTheDecision) {
  for (int round = 0; round < 2000; ++round) {
    auto lifecycle = std::make_shared<Lifecycle>();
    auto host = std::make_shared<Host>();
    // Sweeps the pause from 0 in round 0 to 297000 turns in round 99 and starts over at round 100,
    // so 2000 rounds make 20 sweeps across the window of the race.
    host->spin = (round % 100) * 3000;
    lifecycle->set_app(host);
    lifecycle->busy_guard_begin();
    // Both threads count down and wait, so the guard's end and the close start as close together
    // as possible.
    std::latch go(2);
    std::thread guard([&] {
      go.arrive_and_wait();
      lifecycle->busy_guard_end();
    });
    go.arrive_and_wait();
    lifecycle->on_last_window_closed(host);
    // Joined before draining, because the guard's end may still be about to post the decision.
    guard.join();
    host->drain();
    ASSERT_EQ(host->relaunches, 1) << "round " << round;
    // None when the close saw the guard gone and decided itself, one when the guard's end had to
    // wake it.
    ASSERT_LE(host->posts, 1) << "round " << round;
    ASSERT_FALSE(lifecycle->close_deferred()) << "round " << round;
  }
}

TEST(CloseDecision, AGuardEndingBeforeSetupPostsNothing) {
  auto lifecycle = std::make_shared<Lifecycle>();
  auto host = std::make_shared<Host>();
  lifecycle->busy_guard_begin();
  // The host is passed in by hand and set_app is not called, so the close is deferred while the
  // guard's end has no host to post to.
  EXPECT_EQ(lifecycle->on_last_window_closed(host), CloseDecision::defer);
  lifecycle->busy_guard_end();
  EXPECT_EQ(host->posts, 0);
  // Ending a guard nobody began leaves the count at zero.
  lifecycle->busy_guard_end();
  // The count is unsigned: stepping below zero would wrap to a huge number and defer each later
  // close.
  EXPECT_EQ(lifecycle->busy_count(), 0u);
}

TEST(BusyGuard, TheProcessCounterFollowsGuardsAlsoWhenTheyUnwind) {
  // The counter belongs to the whole process, so the checks are relative to what it holds now.
  uint64_t before = process_lifecycle()->busy_count();
  busy_guard_begin();
  EXPECT_EQ(process_lifecycle()->busy_count(), before + 1);
  try {
    BusyGuard guard;
    EXPECT_EQ(process_lifecycle()->busy_count(), before + 2);
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(process_lifecycle()->busy_count(), before + 1);
  busy_guard_end();
  EXPECT_EQ(process_lifecycle()->busy_count(), before);
}

}  // namespace
}  // namespace norv::core
