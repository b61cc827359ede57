/*
 * Stands in for the desktop, the dialogs and the release source, so that a test can drive a Kit
 * without windows or a network and then read back what was asked of it. KitFixture builds the
 * fakes and puts them into the Kit's services; a test sets the outcome fields first, calls into
 * the updater, and looks at the recorded lists afterwards. The fixture's services run their work
 * inside the call, so by default everything happens on the test's own thread. The host and the
 * dialogs lock around their recorded lists; the facility's fields are plain and need setting
 * before another thread uses them.
 */
#pragma once
// Recording stand-ins for the updater's host, dialogs and facility.
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/stream_capture.hpp"
#include "support/temp_dir.hpp"
#include "updater/kit/kit.hpp"

namespace norv::updater::test {

class FakeHost : public UpdaterHost {
 public:
  // Guards windows, created, calls, focus and clipboard. It is not recursive, so a test that holds
  // it must not call the methods that lock it. The menu fields, loop_ended and the clear fields
  // are used without it.
  std::mutex mutex;
  std::vector<std::string> windows{"main"};
  std::vector<KitWindow> created;
  std::vector<std::string> calls;  // "close norv-progress", "theme main dark", ...
  std::map<std::string, std::function<void()>> focus;
  std::vector<MenuEntry> base_menu;
  std::optional<std::string> menu_error;
  std::optional<std::string> create_error;
  std::vector<MenuEntry> menu;
  std::function<void(const std::string&)> on_menu;
  bool loop_ended = false;

  bool window_exists(std::string_view label) override {
    std::lock_guard l(mutex);
    for (auto& w : windows) {
      if (w == label) return true;
    }
    return false;
  }
  std::vector<std::string> open_windows() override {
    std::lock_guard l(mutex);
    return windows;
  }
  Status create_kit_window(const KitWindow& window_config) override {
    std::lock_guard l(mutex);
    // A refused creation leaves no trace: neither created nor windows changes, so window_exists
    // still answers false for the label.
    if (create_error) return fail(*create_error);
    created.push_back(window_config);
    windows.push_back(window_config.label);
    return {};
  }
  Status show_and_focus(std::string_view label) override { return record("focus", label); }
  Status close_window(std::string_view label) override {
    std::lock_guard l(mutex);
    calls.push_back("close " + std::string(label));
    // Closing a label that is not open changes no window, yet the call is recorded and succeeds.
    std::erase(windows, std::string(label));
    return {};
  }
  Status eval_script(std::string_view label, std::string_view script) override {
    return record("eval", std::string(label) + " " + std::string(script));
  }
  // Cleared at once, or, with hold_clear, when the test calls pending_clear.
  bool hold_clear = false;
  std::optional<std::string> clear_error;
  std::function<void(Status)> pending_clear;
  Status clear_browsing_data(std::string_view label, std::function<void(Status)> done) override {
    (void)record("clear", label);
    // The outcome is fixed here, so changing clear_error while a clear is held has no effect, and
    // the Status later given to pending_clear is ignored. record has released the mutex by now,
    // which lets done call back into the host.
    Status outcome = clear_error ? Status(fail(*clear_error)) : Status();
    if (hold_clear) pending_clear = [done, outcome](Status) { done(outcome); };
    else done(outcome);
    return {};
  }
  Status set_theme(std::string_view label, Theme theme) override {
    return record("theme", std::string(label) + " " + theme_name(theme));
  }
  Status set_default_theme(Theme theme) override { return record("default-theme", theme_name(theme)); }
  std::vector<std::string> clipboard;
  Status set_clipboard_text(std::string_view text) override {
    std::lock_guard l(mutex);
    clipboard.emplace_back(text);
    return {};
  }
  Result<std::vector<MenuEntry>> default_menu() override {
    if (menu_error) return fail(*menu_error);
    return base_menu;
  }
  Status set_menu(std::vector<MenuEntry> m, std::function<void(const std::string&)> handler) override {
    menu = std::move(m);
    on_menu = std::move(handler);
    return {};
  }
  void add_focus_listener(std::string_view label, std::function<void()> on_focus) override {
    std::lock_guard l(mutex);
    focus[std::string(label)] = std::move(on_focus);
  }
  void restart() override { record("restart", ""); }
  // Runs the work at once, on the calling thread: the fake has no loop.
  bool post(std::function<void()> work) override {
    // Once loop_ended is set the work is dropped unrun and the caller learns it from the false.
    if (loop_ended) return false;
    work();
    return true;
  }
  std::vector<std::string> calls_snapshot() {
    std::lock_guard l(mutex);
    return calls;
  }

 private:
  static const char* theme_name(Theme theme) {
    return theme == Theme::dark ? "dark" : theme == Theme::light ? "light" : "system";
  }
  Status record(const std::string& what, std::string_view arg) {
    std::lock_guard l(mutex);
    // An empty argument leaves no trailing space: "restart" with "" is recorded as "restart",
    // "focus" with "main" as "focus main".
    calls.push_back(arg.empty() ? what : what + " " + std::string(arg));
    return {};
  }
};

class FakeDialogs : public Dialogs {
 public:
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;  // title, text
  std::deque<DialogAnswer> answers;                        // for prompts; empty: Cancel

  std::future<void> show_info(std::string title, std::string message) override {
    std::lock_guard l(mutex);
    shown.emplace_back(std::move(title), std::move(message));
    // The promise is fulfilled before its future is handed out, so a caller that waits on the
    // dialog does not block.
    std::promise<void> p;
    p.set_value();
    return p.get_future();
  }
  std::future<DialogAnswer> show_update_prompt(std::string text) override {
    std::lock_guard l(mutex);
    shown.emplace_back("Update available", std::move(text));
    std::promise<DialogAnswer> p;
    DialogAnswer a;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    p.set_value(a);
    return p.get_future();
  }
  std::vector<std::string> titles() {
    std::lock_guard l(mutex);
    std::vector<std::string> out;
    for (auto& [t, m] : shown) out.push_back(t);
    return out;
  }
};

class FakeFacility : public UpdateFacility {
 public:
  // The default is a successful check that found no update.
  Result<std::optional<AvailableUpdate>> outcome = std::optional<AvailableUpdate>();
  Result<std::filesystem::path> package = std::filesystem::path("/nowhere/pkg.exe");
  Status install_result;
  std::vector<uint64_t> chunks;  // sent through the progress callback
  std::optional<uint64_t> total;
  int checks = 0, downloads = 0, installs = 0;
  // Run inside check() and install(), while `checking` is set.
  std::function<void()> during_check;
  std::function<void()> during_install;

  Result<std::optional<AvailableUpdate>> check() override {
    ++checks;
    // The hook runs before outcome is copied, so it can still change what this very check returns.
    if (during_check) during_check();
    return outcome;
  }
  Result<std::filesystem::path> download(const AvailableUpdate&, const DownloadProgress& progress) override {
    ++downloads;
    // Each chunk is reported with the same total, in order, before the result: chunks {10, 20}
    // with total 100 give (10, 100) and then (20, 100).
    for (auto c : chunks) progress(c, total);
    return package;
  }
  Status install(const std::filesystem::path&) override {
    ++installs;
    if (during_install) during_install();
    return install_result;
  }
};

// A Kit over the fakes, with a settable clock and captured output.
struct KitFixture {
  // Declared first and so destroyed last: the directory is still there while the fixture lets go
  // of the Kit that has its preferences path inside it.
  norv::test::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
  // Shared with the now service below, so a test moves the Kit's time by storing a new value here.
  std::shared_ptr<std::atomic<uint64_t>> clock = std::make_shared<std::atomic<uint64_t>>(1'800'000'000);
  norv::test::StreamCapture out, err;
  std::shared_ptr<Kit> kit = std::make_shared<Kit>();

  KitFixture() {
    kit->app = AppInfo{"Norv Suite", "0.11.7", "digital.norv.suite", {"https://storage.example/latest.json"}};
    kit->prefs_path = dir / "roaming/digital.norv.suite/norv-updater.json";
    auto& s = kit->services;
    s.host = host;
    s.dialogs = dialogs;
    s.facility = facility;
    auto c = clock;
    s.now = [c] { return c->load(); };
    s.sleep = [](std::chrono::seconds) { return false; };
    s.spawn = [](std::function<void()> work) { work(); };  // the check runs to its end inside the call
    // Unlike a real thread start, this returns only when the work has ended.
    s.start_thread = [](std::function<void()> work) { work(); };
    s.out = out.get();
    s.err = err.get();
  }
  Prefs prefs() const { return prefs_snapshot(*kit); }
  UpdateStatus status() const { return status_snapshot(*kit); }
};

}  // namespace norv::updater::test
