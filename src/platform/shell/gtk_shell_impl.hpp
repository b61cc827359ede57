#pragma once
// The GTK shell's own parts, shared by its files: the application and
// single instance (gtk_application.cpp), windows and navigation
// (gtk_windows.cpp), schemes (gtk_schemes.cpp), the tray (gtk_tray.cpp) and
// the shortcut (gtk_shortcut.cpp).
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "platform/shell/gtk_owners.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace norv::shell::gtk {

inline constexpr std::string_view app_host = "localhost";

inline void report(std::string_view what) { fmt::print(stderr, "[shell] {}\n", what); }

// Runs a handler of the core; nothing it throws reaches GTK.
template <class F>
auto guarded(std::string_view what, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    report(fmt::format("{} failed: {}", what, e.what()));
  } catch (...) {
    report(fmt::format("{} failed", what));
  }
  if constexpr (!std::is_void_v<decltype(f())>) return decltype(f()){};
}

// Work handed to the main thread. Shared with every closure that may outlive
// the shell, so a late post finds the queue closed instead of a dead shell.
struct PostQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool closed = false;
  bool scheduled = false;

  static bool post(const std::shared_ptr<PostQueue>& queue, std::function<void()> work);
  void close();

 private:
  static gboolean drain(gpointer data);
};

class GtkShell;

struct ShellWindow {
  GtkShell* shell = nullptr;
  std::string label;
  std::string origin;  // of its configured page; navigation stays inside it
  std::function<bool(std::string_view)> navigation;  // set: decides instead of the origin
  GtkWidget* window = nullptr;  // owned by GTK once shown; destroyed with the window
  bool minimizable = true;
  WebKitWebView* view = nullptr;
  Ref<WebKitUserContentManager> content;
  uint64_t page = 0;  // serial of the document now shown
};

struct SchemeEntry {
  GtkShell* shell = nullptr;
  std::string scheme;
  AsyncSchemeHandler handler;
};

struct MenuItemData {
  GtkShell* shell;
  std::string id;
};

struct ShortcutData {
  GtkShell* shell;
  std::string keystring;
  std::function<void(ShortcutState)> handler;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  // --- registrations (gtk_application.cpp unless noted) ---
  void register_app_scheme(std::string scheme, SchemeHandler handler) override;  // gtk_schemes.cpp
  void register_scheme(std::string scheme, SchemeHandler handler) override;      // gtk_schemes.cpp
  void register_async_scheme(std::string scheme, AsyncSchemeHandler handler) override;  // gtk_schemes.cpp
  void set_identity(AppIdentity identity) override;
  void set_windows(std::vector<WindowConfig> configured) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_page_load_handler(std::function<void(const std::string&, const std::string&)> h) override;
  void set_window_destroyed_handler(std::function<void(const std::string&)> h) override;
  void set_exit_requested_handler(std::function<bool(std::optional<int>)> h) override;
  void set_deep_link_handler(std::function<void(const std::vector<std::string>&)> h) override;
  void set_reopen_handler(std::function<void()> h) override;
  int run(std::function<Status()> setup) override;

  // --- while running ---
  std::vector<std::string> startup_links() const override;
  const std::vector<WindowConfig>& configured_windows() const override;
  // gtk_windows.cpp
  bool window_exists(std::string_view label) const override;
  std::vector<std::string> open_windows() const override;
  Status create_window(const WindowConfig& config) override;
  Status show_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status activate_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status eval_script(std::string_view label, std::string_view script) override;
  Status emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> window) override;
  // gtk_tray.cpp
  Status set_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu,
                  std::function<void(const TrayEvent&)> on_icon) override;
  bool tray_host_present() override;
  // gtk_shortcut.cpp
  Status register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) override;
  void exit(int code) override;

  bool post(std::function<void()> work) override { return PostQueue::post(queue_, std::move(work)); }

  // --- shared by the parts ---
  // False (and a line on standard error) when called off the main thread.
  bool on_main_thread(std::string_view what) const;
  Status main_thread_only(std::string_view what) const;
  void request_exit(std::optional<int> code);
  const GtkShellOptions& options() const { return options_; }
  const std::string& application_id() const { return identity_.application_id; }
  std::string app_origin() const;
  // The window showing this view, if it is one of ours.
  ShellWindow* window_of(WebKitWebView* view) const;
  ShellWindow* find(std::string_view label) const;
  void on_tray_item(const std::string& id);
  void on_shortcut(const std::string& keystring);

 private:
  // gtk_application.cpp: the application and single instance
  GtkApplication* new_application(GApplicationFlags flags) const;
  bool open_application();
  void run_on_its_own();
  void forward_links();
  void hand_over();
  void on_activate();
  void on_open(GFile** files, gint n);
  void end_loop(int code);
  void shut_down();
  bool relaunched() const;

  // gtk_schemes.cpp
  void make_context();
  void attach_scheme(SchemeEntry& entry);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  void serve(SchemeEntry& entry, WebKitURISchemeRequest* request);
  void finish_request(uint64_t id, SchemeResponse out);
  void drop_pending_requests();
  std::string page_address(std::string_view url) const;

  // gtk_windows.cpp: windows, navigation and the bridge
  static Status missing(std::string_view label);
  void add_bridge(ShellWindow& w);
  static void on_window_destroy(GtkWidget*, gpointer data);
  void prepare_first_map(ShellWindow& w);
  static void on_menubar_changed(GObject*, GParamSpec*, gpointer data);
  void window_gone(ShellWindow* w);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  void on_call(ShellWindow& w, const std::string& message);
  Reply make_reply(std::string label, uint64_t page, nlohmann::json id);
  void evaluate(ShellWindow& w, std::string_view script);
  void destroy_windows();

  // gtk_tray.cpp
  Status write_tray_picture(const TrayConfig& config, std::string& icon_name);
  // Every window's icon, from the options.
  void set_default_window_icon();
  void remove_tray_picture();
  void drop_tray_menu();
  void drop_tray();

  // gtk_shortcut.cpp
  void drop_shortcuts();

  GtkShellOptions options_;
  AppIdentity identity_;
  std::thread::id main_thread_;
  std::shared_ptr<PostQueue> queue_;

  std::string app_scheme_;
  std::vector<std::unique_ptr<SchemeEntry>> schemes_;
  // Requests a handler has not answered yet, by number.
  std::map<uint64_t, Ref<WebKitURISchemeRequest>> pending_requests_;
  uint64_t request_serial_ = 0;
  std::vector<WindowConfig> configured_;
  InvokeHandler invoke_handler_;
  std::function<void(const std::string&, const std::string&)> page_load_handler_;
  std::function<void(const std::string&)> destroyed_handler_;
  std::function<bool(std::optional<int>)> exit_handler_;
  std::function<void(const std::vector<std::string>&)> deep_link_handler_;
  std::function<void()> reopen_handler_;
  std::function<Status()> setup_;

  Ref<GtkApplication> app_;
  Ref<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  uint64_t page_serial_ = 0;
  bool ran_ = false;
  bool running_ = false;
  bool ending_ = false;
  bool shutting_down_ = false;
  bool setup_ran_ = false;
  int exit_code_ = 0;

  Ref<AppIndicator> indicator_;
  GtkWidget* tray_menu_ = nullptr;  // our own reference, sunk
  std::function<void(const std::string&)> tray_menu_handler_;
  std::function<void(const TrayEvent&)> tray_icon_handler_;
  std::filesystem::path tray_dir_;
  std::filesystem::path tray_picture_;
  int tray_serial_ = 0;
  bool tray_connected_ = false;
  bool tray_warned_ = false;
  guint tray_timeout_ = 0;

  std::map<std::string, std::unique_ptr<ShortcutData>> shortcuts_;
};

}  // namespace norv::shell::gtk
