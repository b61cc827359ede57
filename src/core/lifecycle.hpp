#pragma once
// Busy operations, the decision taken when the last window has closed, and
// the relaunch into the tray.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace norv::core {

// The application as the close decision sees it. kit_checking() and post()
// are called from any thread, the rest on the main thread.
class LifecycleHost {
 public:
  virtual ~LifecycleHost() = default;
  virtual size_t open_window_count() = 0;
  // The self-updater's flag `checking`; none when no Kit is managed.
  virtual std::optional<bool> kit_checking() = 0;
  // Starts the new copy with "--background", not waited for.
  virtual Status relaunch() = 0;
  // Whether a tray can hold the relaunched copy; without one the close ends
  // the program instead.
  virtual bool tray_available() { return true; }
  virtual void exit(int code) = 0;
  virtual bool post(std::function<void()> work) = 0;
  virtual void report(std::string_view line) = 0;  // one line on standard error
};

enum class CloseDecision { keep_running, defer, watch, relaunch };

class Lifecycle : public std::enable_shared_from_this<Lifecycle> {
 public:
  struct Options {
    std::chrono::milliseconds watch_interval{5000};
  };
  // Always held by a shared_ptr: the watcher thread keeps its own.
  Lifecycle() : Lifecycle(Options{}) {}
  explicit Lifecycle(Options options) : options_(options) {}

  void busy_guard_begin();
  void busy_guard_end();
  // Begins a busy operation unless new ones are refused now (false: none begun).
  bool busy_guard_try_begin();
  // While set, busy_guard_try_begin refuses: the update's hand-off has seen
  // the last busy operation end and the process is about to end.
  void refuse_busy(bool refuse) { refusing_busy_.store(refuse); }
  bool refusing_busy() const { return refusing_busy_.load(); }

  // Fills the application cell once; later calls change nothing.
  void set_app(const std::shared_ptr<LifecycleHost>& app);
  bool has_app() const { return app_filled_.load(); }

  // The decision when the last window has closed; main thread only.
  CloseDecision on_last_window_closed(const std::shared_ptr<LifecycleHost>& app);

  uint64_t busy_count() const { return busy_count_.load(); }
  bool close_deferred() const { return close_deferred_.load(); }
  bool watcher_running() const { return watcher_started_.load(); }
  uint64_t watchers_started() const { return watchers_total_.load(); }

  // Tests only: runs between reading the busy count and recording the
  // decision, so a guard can be ended exactly there.
  void set_decision_hook(std::function<void()> hook) { decision_hook_ = std::move(hook); }

 private:
  void post_decision(const std::shared_ptr<LifecycleHost>& app);
  static void relaunch_watcher(std::shared_ptr<Lifecycle> self, std::shared_ptr<LifecycleHost> app);

  Options options_;
  std::atomic<uint64_t> busy_count_{0};
  std::atomic<bool> refusing_busy_{false};
  std::atomic<bool> close_deferred_{false};
  std::atomic<bool> watcher_started_{false};
  std::atomic<bool> relaunching_{false};
  std::atomic<uint64_t> watchers_total_{0};
  // Written once before app_filled_ is set; read only after seeing it set.
  std::weak_ptr<LifecycleHost> app_;
  std::atomic<bool> app_filled_{false};
  std::atomic<bool> app_claimed_{false};
  std::function<void()> decision_hook_;
};

// The lifecycle of this process, for the operations that mark themselves busy.
std::shared_ptr<Lifecycle> process_lifecycle();
void busy_guard_begin();
void busy_guard_end();

// What a busy command answers while the update's hand-off refuses new ones.
inline constexpr std::string_view busy_refused_text =
    "Norv Suite is installing its update and will restart in a moment; try this again then.";

// Holds a busy mark for its scope, ending it also when the scope unwinds.
class BusyGuard {
 public:
  explicit BusyGuard(std::shared_ptr<Lifecycle> lifecycle = process_lifecycle()) : lifecycle_(std::move(lifecycle)) {
    lifecycle_->busy_guard_begin();
  }
  // Takes over a mark already begun (busy_guard_try_begin).
  BusyGuard(std::shared_ptr<Lifecycle> lifecycle, std::adopt_lock_t) : lifecycle_(std::move(lifecycle)) {}
  ~BusyGuard() { lifecycle_->busy_guard_end(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::shared_ptr<Lifecycle> lifecycle_;
};

}  // namespace norv::core
