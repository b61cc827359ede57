#pragma once
// A recording shell for tests: no display, no loop of its own. The thread
// that made it is its main thread; work posted from other threads waits in
// a queue until the test drains it there.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/shell/shell.hpp"

namespace norv::shell {

// What one invoke call came back with; settled from any thread.
class InvokeResult {
 public:
  void settle(bool ok, std::string payload_json);
  bool settled() const;
  // Waits for the answer; false when none came in time.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool ok() const;
  // The compact JSON text of the answer, or of the error message.
  std::string payload() const;
  // The error message of a rejected call.
  std::string error() const;
  int settle_count() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  int count_ = 0;
  bool ok_ = false;
  std::string payload_;
};

class FakeShell final : public Shell {
 public:
  FakeShell();

  // --- set up by the test before run() ---
  std::vector<std::string> links;  // what startup_links() answers
  // Runs on the main thread once setup has succeeded, while the "loop" runs.
  std::function<void(FakeShell&)> script;
  struct Failures {
    std::optional<std::string> create_window;
    std::optional<std::string> window_ops;  // unminimize, show, activate
    std::optional<std::string> eval;
    std::optional<std::string> tray;
    std::optional<std::string> shortcut;
    bool post = false;  // post() answers false
  } failures;

  // --- Shell ---
  void register_app_scheme(std::string scheme, SchemeHandler handler) override;
  void register_scheme(std::string scheme, SchemeHandler handler) override;
  void register_async_scheme(std::string scheme, AsyncSchemeHandler handler) override;
  void set_identity(AppIdentity identity) override;
  void set_windows(std::vector<WindowConfig> configured) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_page_load_handler(std::function<void(const std::string&, const std::string&)> h) override;
  void set_window_destroyed_handler(std::function<void(const std::string&)> h) override;
  void set_exit_requested_handler(std::function<bool(std::optional<int>)> h) override;
  void set_deep_link_handler(std::function<void(const std::vector<std::string>&)> h) override;
  void set_reopen_handler(std::function<void()> h) override;
  int run(std::function<Status()> setup) override;
  std::vector<std::string> startup_links() const override;
  const std::vector<WindowConfig>& configured_windows() const override;
  bool window_exists(std::string_view label) const override;
  std::vector<std::string> open_windows() const override;
  Status create_window(const WindowConfig& config) override;
  Status show_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status activate_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status eval_script(std::string_view label, std::string_view script) override;
  Status emit(std::string_view event, const nlohmann::json& payload,
              std::optional<std::string> window = std::nullopt) override;
  Status set_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu,
                  std::function<void(const TrayEvent&)> on_icon) override;
  bool tray_host_present() override { return tray_host; }
  bool tray_host = true;
  Status register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) override;
  void exit(int code) override;
  bool post(std::function<void()> work) override;

  // --- driven by the test, on the main thread ---
  void fire_tray_menu(const std::string& item_id);
  void fire_tray_icon(const TrayEvent& event);
  // False when no shortcut is registered.
  bool fire_shortcut(ShortcutState state);
  void fire_page_load(const std::string& window, const std::string& url = "norv://localhost/index.html");
  void fire_deep_links(const std::vector<std::string>& urls);
  // Another plain start of the program reached this one; false when no
  // handler is set.
  bool fire_reopen();
  // The user closes a window: it is destroyed, and when it was the last one
  // the shell asks to exit without a code, as the real shell does.
  void user_closes(const std::string& label);
  // Asks the exit-requested handler; true when it refused.
  bool request_exit(std::optional<int> code);
  std::shared_ptr<InvokeResult> invoke(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                                       const std::string& window = "main",
                                       const std::string& origin = "norv://localhost", bool top_frame = true);
  // A request to a registered scheme, waited for (up to 10 s, then 504)
  // when its handler answers later; 404 for a scheme nobody serves.
  SchemeResponse fetch(const std::string& scheme, const std::string& path, const std::string& window = "main");
  // Runs posted work until the queue is empty; returns how many ran.
  size_t drain();
  // Runs posted work as it arrives until pred holds; false on time-out.
  bool drain_until(const std::function<bool()>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // --- records ---
  std::vector<std::string> calls;  // every registration and operation, in order
  // What set_identity() was given (kept apart from calls).
  std::optional<AppIdentity> identity;
  struct Script {
    std::string window, script;
  };
  std::vector<Script> scripts;  // delivered evaluations
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::optional<std::string> window;
  };
  std::vector<Event> events;
  std::vector<WindowConfig> created;
  std::optional<TrayConfig> tray;
  std::vector<std::string> shortcuts;
  std::vector<int> exit_requests;  // codes passed to exit()
  std::optional<int> exit_code;    // set once an exit request went through
  bool setup_ran = false;
  std::optional<std::string> setup_error;

  size_t off_thread_calls() const { return off_thread_.load(); }
  size_t queued() const;
  bool on_main_thread() const { return std::this_thread::get_id() == main_; }

 private:
  void check_main() const;
  Status window_op(std::string_view op, std::string_view label);

  std::thread::id main_;
  mutable std::atomic<size_t> off_thread_{0};
  std::vector<WindowConfig> configured_;
  std::vector<std::string> open_;
  std::vector<std::pair<std::string, AsyncSchemeHandler>> schemes_;
  InvokeHandler invoke_;
  std::function<void(const std::string&, const std::string&)> page_load_;
  std::function<void(const std::string&)> destroyed_;
  std::function<bool(std::optional<int>)> exit_requested_;
  std::function<void(const std::vector<std::string>&)> deep_link_;
  std::function<void()> reopen_;
  std::function<void(const std::string&)> tray_menu_;
  std::function<void(const TrayEvent&)> tray_icon_;
  std::function<void(ShortcutState)> shortcut_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
};

}  // namespace norv::shell
