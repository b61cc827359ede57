#include "core/lifecycle.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace norv::core {

void Lifecycle::busy_guard_begin() { busy_count_.fetch_add(1); }

bool Lifecycle::busy_guard_try_begin() {
  busy_count_.fetch_add(1);
  // Counted first, then the door looked at: a hand-off that closes it after
  // this count reads the count again and waits for this operation.
  if (!refusing_busy_.load()) return true;
  busy_guard_end();
  return false;
}

void Lifecycle::busy_guard_end() {
  uint64_t before = busy_count_.load();
  // Never below zero, even if a caller ends a guard it never began.
  while (before != 0 && !busy_count_.compare_exchange_weak(before, before - 1)) {
  }
  if (before != 1) return;
  if (!close_deferred_.load() || !app_filled_.load()) return;
  auto app = app_.lock();
  if (!app) return;
  // Claim the deferred close, so that of all the ways to wake it (this end,
  // another end racing it, the decision's own re-check) exactly one posts.
  if (!close_deferred_.exchange(false)) return;
  post_decision(app);
}

void Lifecycle::set_app(const std::shared_ptr<LifecycleHost>& app) {
  if (app_claimed_.exchange(true)) return;
  app_ = app;
  app_filled_.store(true);
}

void Lifecycle::post_decision(const std::shared_ptr<LifecycleHost>& app) {
  std::weak_ptr<Lifecycle> self = weak_from_this();
  // A failed post is dropped: the loop is ending anyway.
  (void)app->post([self, app] {
    if (auto lifecycle = self.lock()) lifecycle->on_last_window_closed(app);
  });
}

CloseDecision Lifecycle::on_last_window_closed(const std::shared_ptr<LifecycleHost>& app) {
  size_t windows = app->open_window_count();
  uint64_t busy = busy_count_.load();
  bool checking = app->kit_checking().value_or(false);
  if (decision_hook_) decision_hook_();

  CloseDecision decision = windows > 0 ? CloseDecision::keep_running
                           : busy > 0  ? CloseDecision::defer
                           : checking  ? CloseDecision::watch
                                       : CloseDecision::relaunch;
  close_deferred_.exchange(decision == CloseDecision::defer);

  switch (decision) {
    case CloseDecision::keep_running:
      break;
    case CloseDecision::defer:
      // The last guard may have ended after the count was read but before the
      // close was marked deferred; it then saw nothing to wake. Wake it here.
      if (busy_count_.load() == 0 && close_deferred_.exchange(false)) post_decision(app);
      break;
    case CloseDecision::watch:
      if (watcher_started_.exchange(true)) break;  // one is waiting already
      try {
        std::thread(relaunch_watcher, shared_from_this(), app).detach();
        watchers_total_.fetch_add(1);
      } catch (const std::system_error& e) {
        watcher_started_.store(false);
        app->report(fmt::format("[window] could not wait for the update check: {}", e.what()));
      }
      break;
    case CloseDecision::relaunch:
      // Two decisions in a row must not start two tray copies.
      if (relaunching_.exchange(true)) break;
      // A copy with no tray to show it could be neither seen nor quit.
      if (!app->tray_available()) {
        app->exit(0);
        break;
      }
      if (auto started = app->relaunch(); !started) {
        relaunching_.store(false);
        app->report(fmt::format("[window] menu-bar relaunch failed, staying resident: {}", started.error()));
        break;
      }
      app->exit(0);
      break;
  }
  return decision;
}

void Lifecycle::relaunch_watcher(std::shared_ptr<Lifecycle> self, std::shared_ptr<LifecycleHost> app) {
  while (app->kit_checking().value_or(false)) std::this_thread::sleep_for(self->options_.watch_interval);
  self->watcher_started_.exchange(false);
  self->post_decision(app);
}

std::shared_ptr<Lifecycle> process_lifecycle() {
  // Never destroyed: threads still running at exit may end their guards.
  static auto* lifecycle = new std::shared_ptr<Lifecycle>(std::make_shared<Lifecycle>());
  return *lifecycle;
}

void busy_guard_begin() { process_lifecycle()->busy_guard_begin(); }
void busy_guard_end() { process_lifecycle()->busy_guard_end(); }

}  // namespace norv::core
