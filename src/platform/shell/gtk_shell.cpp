/*
 * Runs the GTK main loop and puts WebKit windows, private URI schemes, a tray icon and global
 * shortcuts behind the Shell interface. Handlers are registered first; run then registers the
 * application, builds the web context and enters the loop, whose activate signal starts setup.
 * Windows, tray and shortcuts can be made only while that loop runs. A page's call arrives as a
 * script message, passes the bridge's check and is answered through the PostQueue, which brings
 * work from other threads to the main one. At the end the queue closes first, then windows, tray
 * and shortcuts are taken down.
 */
#include "platform/shell/gtk_shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/folders.hpp"
#include "platform/shell/bridge.hpp"

namespace norv::shell {

namespace {

constexpr std::string_view app_host = "localhost";
// The largest request body a page may hand to a scheme handler.
constexpr gsize max_request_body = 64 * 1024 * 1024;

void report(std::string_view what) { fmt::print(stderr, "[shell] {}\n", what); }

// Gives a usable text even for a null error or one without a message. The error stays the caller's
// to free.
std::string error_text(GError* error) { return error && error->message ? error->message : "unknown error"; }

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
  // After an exception the caller gets a default-made value. For the exit-requested handler that
  // is false, so a handler that throws does not keep the program from ending.
  if constexpr (!std::is_void_v<decltype(f())>) return decltype(f()){};
}

// Work handed to the main thread. Shared with every closure that may outlive
// the shell, so a late post finds the queue closed instead of a dead shell.
struct PostQueue {
  // Guards the three fields below. It is not held while work runs, so work may post again.
  std::mutex mutex;
  // In posting order; drain takes the whole list at once.
  std::deque<std::function<void()>> items;
  // Set by close and not reset: from then on posts are refused.
  bool closed = false;
  // True from adding an idle source until its drain takes the list, so ten posts in a row need
  // just one source.
  bool scheduled = false;

  // Runs on the main loop. It takes the waiting batch under the lock and works through it
  // unlocked; what is posted meanwhile forms a new batch with a source of its own.
  static gboolean drain(gpointer data) {
    // The source owns a heap copy of the shared pointer, deleted when the source goes, so the
    // queue is still there if the shell is not.
    auto& self = **static_cast<std::shared_ptr<PostQueue>*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self.mutex);
      // Cleared in the same locked section that takes the list. A later post then sees false and
      // adds a new source; cleared after the batch, it could leave work waiting with no source to
      // run it.
      self.scheduled = false;
      if (self.closed) return G_SOURCE_REMOVE;
      batch.swap(self.items);
    }
    for (auto& work : batch) {
      {
        std::lock_guard lock(self.mutex);
        // Asked again before each item, since an earlier one may have ended the loop. The rest of
        // the batch is then destroyed without being run.
        if (self.closed) break;
      }
      guarded("posted work", [&] { work(); });
    }
    return G_SOURCE_REMOVE;
  }

  // May be called from any thread. True says that the work was queued, not that it will run, as a
  // close before its turn drops it. False says that the queue was closed already.
  static bool post(const std::shared_ptr<PostQueue>& queue, std::function<void()> work) {
    std::lock_guard lock(queue->mutex);
    if (queue->closed) return false;
    queue->items.push_back(std::move(work));
    if (!queue->scheduled) {
      queue->scheduled = true;
      // Default priority ranks above GTK's redraws, where the usual idle priority ranks below
      // them; answers to a page need not wait for drawing to settle.
      g_idle_add_full(G_PRIORITY_DEFAULT, &PostQueue::drain, new std::shared_ptr<PostQueue>(queue),
                      [](gpointer p) { delete static_cast<std::shared_ptr<PostQueue>*>(p); });
    }
    return true;
  }

  void close() {
    // Declared before the lock and therefore destroyed after the unlock. A closure's destructor
    // may release things that post again, which would deadlock under the mutex.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex);
    closed = true;
    dropped.swap(items);
  }
};

bool is_http(std::string_view uri) {
  auto scheme = uri.substr(0, uri.find(':'));
  return scheme.size() < uri.size() && (g_ascii_strcasecmp(std::string(scheme).c_str(), "http") == 0 ||
                                         g_ascii_strcasecmp(std::string(scheme).c_str(), "https") == 0);
}

// Without gdkx.h: its Xlib macros clash with our names.
bool is_x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  // False without a display and on Wayland, whose display type has another name.
  return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

class GtkShell;

// The state of one open window. GtkShell's map owns it while signal handlers hold its bare
// address, so window_gone disconnects them before it erases the entry.
struct ShellWindow {
  GtkShell* shell = nullptr;
  std::string label;
  std::string origin;  // of its configured page; navigation stays inside it
  // Not owned here: GTK destroys the toplevel, and its destroy signal leads to window_gone.
  GtkWidget* window = nullptr;
  // Belongs to the window, which took over the floating reference when the view was added.
  WebKitWebView* view = nullptr;
  // Carries the reference from its creation, which window_gone gives back.
  WebKitUserContentManager* content = nullptr;
  // 0 until a first document is committed. The numbers are drawn from one counter for all windows.
  uint64_t page = 0;  // serial of the document now shown
};

// One registered scheme. WebKit keeps its address as callback data, so it stays on the heap in
// schemes_ until the shell goes.
struct SchemeEntry {
  GtkShell* shell = nullptr;
  std::string scheme;
  SchemeHandler handler;
};

// Callback data of one tray menu item, freed together with its signal connection.
struct MenuItemData {
  GtkShell* shell;
  std::string id;
};

// Callback data of one bound key; keystring is also its key in shortcuts_.
struct ShortcutData {
  GtkShell* shell;
  std::string keystring;
  std::function<void(ShortcutState)> handler;
};

// Owns the application, the web context, the windows, the tray and the shortcuts. Its fields have
// no lock and belong to the main thread; other threads come in through post or a Reply, which
// touch only the queue.
class GtkShell final : public Shell {
 public:
  // startup_links_ reads options_, not the parameter that was moved from, so options_ has to stay
  // declared before it.
  explicit GtkShell(GtkShellOptions options)
      : options_(std::move(options)),
        startup_links_(links_of_scheme(options_.args, options_.link_scheme)),
        queue_(std::make_shared<PostQueue>()) {}

  ~GtkShell() override {
    // Closed first, so that no posted work can reach a shell that is being taken apart.
    queue_->close();
    // Does nothing new if run has already cleaned up: by then the containers are empty and the
    // pointers null.
    shut_down();
    // Our reference goes before the members are destroyed, since the context's scheme callbacks
    // point into schemes_.
    if (context_) g_object_unref(context_);
    if (app_) g_object_unref(app_);
  }

  // --- registrations ---
  void register_app_scheme(std::string scheme, SchemeHandler handler) override {
    // Kept for app_origin, which serves both to build page addresses and to judge calls from
    // pages.
    app_scheme_ = scheme;
    register_scheme(std::move(scheme), std::move(handler));
  }
  void register_scheme(std::string scheme, SchemeHandler handler) override {
    auto entry = std::make_unique<SchemeEntry>();
    entry->shell = this;
    entry->scheme = std::move(scheme);
    entry->handler = std::move(handler);
    // Before run there is no context yet; make_context then attaches the entry from schemes_.
    if (context_) attach_scheme(*entry);
    schemes_.push_back(std::move(entry));
  }
  void set_windows(std::vector<WindowConfig> configured) override { configured_ = std::move(configured); }
  void set_invoke_handler(InvokeHandler handler) override { invoke_handler_ = std::move(handler); }
  void set_page_load_handler(std::function<void(const std::string&, const std::string&)> h) override {
    page_load_handler_ = std::move(h);
  }
  void set_window_destroyed_handler(std::function<void(const std::string&)> h) override {
    destroyed_handler_ = std::move(h);
  }
  void set_exit_requested_handler(std::function<bool(std::optional<int>)> h) override { exit_handler_ = std::move(h); }
  void set_deep_link_handler(std::function<void(const std::vector<std::string>&)> h) override {
    deep_link_handler_ = std::move(h);
  }

  // Blocks until the loop ends and returns the exit code. 1 stands for a second call or a display
  // that cannot be opened, 101 for a failed setup; 0 is also returned when another instance took
  // the links.
  int run(std::function<Status()> setup) override {
    if (ran_) {
      report("the main loop runs only once");
      return 1;
    }
    // Set before the steps that may fail, so a start that failed cannot be tried again on this
    // object.
    ran_ = true;
    // Unlike gtk_init, the check form returns when there is no display instead of ending the
    // process.
    if (!gtk_init_check(nullptr, nullptr)) {
      report("cannot open the display");
      return 1;
    }
    if (!g_get_prgname()) g_set_prgname(options_.application_id.c_str());
    set_default_window_icon();
    if (!open_application()) return 0;  // the links went to the first instance

    setup_ = std::move(setup);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_activate();
                     }),
                     this);
    g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                       static_cast<GtkShell*>(self)->on_open(files, n);
                     }),
                     this);
    // Closing the last window must not end the loop: the core decides.
    g_application_hold(G_APPLICATION(app_));
    // Made before the loop starts, because setup runs inside it and may create windows at once,
    // and their views need the context.
    make_context();
    running_ = true;
    // No arguments are passed on, which makes GApplication emit activate rather than open. The
    // links of this start are to be had from startup_links.
    g_application_run(G_APPLICATION(app_), 0, nullptr);
    running_ = false;
    // end_loop has closed the queue already, but the loop may also end by another road. Closed
    // before shut_down, it refuses what the teardown would still post.
    queue_->close();
    shut_down();
    return exit_code_;
  }

  // --- while running ---
  std::vector<std::string> startup_links() const override { return startup_links_; }
  const std::vector<WindowConfig>& configured_windows() const override { return configured_; }
  bool window_exists(std::string_view label) const override { return windows_.find(label) != windows_.end(); }
  std::vector<std::string> open_windows() const override {
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
  }

  // Whatever can be refused is checked before the first widget is made, so a failure leaves
  // nothing half built.
  Status create_window(const WindowConfig& config) override {
    if (!running_ || ending_) return fail("the shell is not running");
    if (config.label.empty()) return fail("a window needs a label");
    if (window_exists(config.label)) {
      return fail(fmt::format("a window labelled \"{}\" already exists", config.label));
    }
    std::string address = page_address(config.url);
    // Stored with the window and compared with the origin of each navigation target in
    // on_decide_policy.
    std::string origin = bridge::origin_of(address);
    if (origin.empty()) return fail(fmt::format("\"{}\" is not a page address", config.url));

    auto w = std::make_unique<ShellWindow>();
    w->shell = this;
    w->label = config.label;
    w->origin = origin;
    w->content = webkit_user_content_manager_new();
    // Done before the view exists, so the scripts are in place for its first document.
    add_bridge(*w);
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                           w->content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (config.background) {
      // Channels go from 0..255 to the 0..1 that GdkRGBA takes: 255 becomes 1.0 and 51 becomes
      // 0.2.
      GdkRGBA colour{config.background->red / 255.0, config.background->green / 255.0,
                     config.background->blue / 255.0, config.background->alpha / 255.0};
      webkit_web_view_set_background_color(w->view, &colour);
    }
    // The address stays valid when w moves into windows_ below: the map takes over the pointer and
    // the object does not move.
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), w.get());
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w.get());
    // A null answer declines the new view, so a script's window.open makes no window.
    g_signal_connect(w->view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_application(window, app_);
    gtk_window_set_title(window, config.title.c_str());
    // GTK reads -1 as "not set", so a size of zero or less is raised to 1.
    gtk_window_set_default_size(window, std::max(1, config.width), std::max(1, config.height));
    if (config.min_width > 0 || config.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = config.min_width;
      geometry.min_height = config.min_height;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // However the window ends, by the user, close_window or shut_down, the way leads through this
    // signal to window_gone.
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::on_window_destroy), w.get());

    // Taken before the next line empties w.
    ShellWindow& made = *w;
    windows_.emplace(config.label, std::move(w));
    // Loading starts once the window is in the map, because serve looks there for the label of the
    // view that sent a request.
    webkit_web_view_load_uri(made.view, address.c_str());
    if (config.visible) {
      gtk_widget_show_all(made.window);
    } else {
      // The toplevel stays hidden until show_window; only the view inside it is marked as visible.
      gtk_widget_show(GTK_WIDGET(made.view));
    }
    return {};
  }

  Status show_window(std::string_view label) override {
    auto w = find(label);
    if (!w) return missing(label);
    gtk_widget_show_all(w->window);
    return {};
  }
  Status unminimize_window(std::string_view label) override {
    auto w = find(label);
    if (!w) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }
  Status activate_window(std::string_view label) override {
    auto w = find(label);
    if (!w) return missing(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }
  // Asks for the close as the window's close button does. The window leaves the map only when its
  // destroy signal comes, so it may still be listed when this returns.
  Status close_window(std::string_view label) override {
    auto w = find(label);
    if (!w) return missing(label);
    gtk_window_close(GTK_WINDOW(w->window));
    return {};
  }

  // Success means that the script was handed to the view, not that it ran without an error.
  Status eval_script(std::string_view label, std::string_view script) override {
    auto w = find(label);
    if (!w) return missing(label);
    evaluate(*w, script);
    return {};
  }

  // With a label, one window gets the event and an unknown label is a failure. Without one it goes
  // to every open window, and having none open is still success.
  Status emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> window) override {
    std::string script = bridge::emit_script(event, payload);
    if (window) {
      auto w = find(*window);
      if (!w) return missing(*window);
      evaluate(*w, script);
      return {};
    }
    for (auto& [label, w] : windows_) evaluate(*w, script);
    return {};
  }

  Status set_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu,
                  std::function<void(const TrayEvent&)> on_icon) override;
  Status register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) override;

  void exit(int code) override { request_exit(code); }

  bool post(std::function<void()> work) override { return PostQueue::post(queue_, std::move(work)); }

 private:
  // --- the application and single instance ---
  GtkApplication* new_application(GApplicationFlags flags) {
    return gtk_application_new(options_.application_id.c_str(), flags);
  }

  // Registers on the session bus. False when this start only handed its
  // links to the first instance.
  bool open_application() {
    // With this flag the links of a later start arrive here as an open signal.
    app_ = new_application(G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
      report(fmt::format("could not register {} on the session bus ({}); running without single instance",
                         options_.application_id, error_text(error)));
      g_clear_error(&error);
      run_on_its_own();
      return true;
    }
    // Not remote means that this process now holds the name and is the first instance.
    if (!g_application_get_is_remote(G_APPLICATION(app_))) return true;
    // A start with links hands them to the running instance and ends. Only a start without links
    // goes on to wait for the name.
    if (!startup_links_.empty()) {
      forward_links();
      return false;
    }
    // A relaunch starts while the process it replaces still holds the name.
    auto deadline = std::chrono::steady_clock::now() + options_.first_instance_wait;
    // Tries about every 100 ms, so a wait of two seconds allows some twenty rounds and a wait of
    // zero none. Each round needs a new application object, because a registered one keeps its
    // role.
    while (std::chrono::steady_clock::now() < deadline) {
      g_object_unref(app_);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app_ = new_application(G_APPLICATION_HANDLES_OPEN);
      // While the name changes hands a registration can fail; try again
      // until the deadline rather than give up on single instance.
      if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        g_clear_error(&error);
        continue;
      }
      if (!g_application_get_is_remote(G_APPLICATION(app_))) return true;
    }
    report("the first instance did not end in time; running without single instance");
    run_on_its_own();
    return true;
  }

  // Replaces app_ by an application that does not claim the name, so this process can run beside
  // another one. Links of later starts do not reach it.
  void run_on_its_own() {
    if (app_) g_object_unref(app_);
    app_ = new_application(GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) g_clear_error(&error);
  }

  void forward_links() {
    std::vector<GFile*> files;
    for (const auto& link : startup_links_) files.push_back(g_file_new_for_uri(link.c_str()));
    // On a remote application this sends the links over the bus, and on_open receives them in the
    // first instance.
    g_application_open(G_APPLICATION(app_), files.data(), static_cast<gint>(files.size()), "");
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
      // The message is only queued so far and run returns right after this. Without the flush the
      // process could end before the links are sent.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    for (GFile* f : files) g_object_unref(f);
  }

  void on_activate() {
    // Activation may come again over the bus; setup must not run a second time.
    if (setup_ran_) return;
    setup_ran_ = true;
    // Remains the result if setup throws, as the assignment in the lambda is then not reached.
    Status status = fail("setup did not finish");
    guarded("setup", [&] { status = setup_ ? setup_() : Status{}; });
    if (!status) {
      report(fmt::format("setup failed: {}", status.error()));
      // Goes straight to end_loop: request_exit would ask the exit handler, which could refuse.
      end_loop(101);
    }
  }

  void on_open(GFile** files, gint n) {
    std::vector<std::string> uris;
    for (gint i = 0; i < n; ++i) {
      gchar* uri = g_file_get_uri(files[i]);
      if (uri) uris.emplace_back(uri);
      g_free(uri);
    }
    auto links = links_of_scheme(uris, options_.link_scheme);
    // The handler is not called with an empty list, so an open without links of our scheme passes
    // unnoticed.
    if (links.empty() || !deep_link_handler_) return;
    guarded("deep-link handler", [&] { deep_link_handler_(links); });
  }

  // The way out that can be refused: the handler is asked and true keeps the loop running. No code
  // means that the last window has gone, and it ends as 0. Once the end has begun, further
  // requests are ignored.
  void request_exit(std::optional<int> code) {
    if (!running_ || ending_) return;
    bool refused = exit_handler_ ? guarded("exit-requested handler", [&] { return exit_handler_(code); }) : false;
    if (refused) return;
    end_loop(code.value_or(0));
  }

  void end_loop(int code) {
    // Set first, so that create_window and request_exit refuse from here on. The work still queued
    // is dropped next, and quitting brings run back to its cleanup.
    ending_ = true;
    exit_code_ = code;
    queue_->close();
    g_application_quit(G_APPLICATION(app_));
  }

  // Everything the loop owned goes once the loop has ended.
  void shut_down() {
    // Makes window_gone stop after its own bookkeeping, with no handler call and no exit request
    // for windows closed here.
    shutting_down_ = true;
    std::vector<GtkWidget*> open;
    // The widgets are collected first because destroying one runs window_gone, which erases from
    // windows_ and would break a loop over the map.
    for (auto& [label, w] : windows_) open.push_back(w->window);
    for (GtkWidget* widget : open) gtk_widget_destroy(widget);
    // The timeout holds this as a bare pointer and must not fire after the shell has gone.
    if (tray_timeout_) g_source_remove(tray_timeout_);
    tray_timeout_ = 0;
    if (indicator_) g_object_unref(indicator_);
    indicator_ = nullptr;
    drop_tray_menu();
    remove_tray_picture();
    // Unbound before the map is cleared, since keybinder holds the address of each entry.
    for (const auto& [keystring, entry] : shortcuts_) keybinder_unbind_all(keystring.c_str());
    shortcuts_.clear();
  }

  // --- webview context and schemes ---
  void make_context() {
    std::filesystem::path data = options_.web_data_dir;
    // A folder the caller names is used as it is; otherwise the choice is "webview" below the
    // program's local data. If there is no base or the folder cannot be made, storage is ephemeral
    // and ends with the process.
    if (data.empty()) {
      if (auto base = platform::local_app_data()) data = *base / options_.application_id / "webview";
    }
    WebKitWebsiteDataManager* manager = nullptr;
    if (!data.empty() && platform::create_private_dirs(data)) {
      manager = webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(),
                                                "base-cache-directory", (data / "cache").c_str(), nullptr);
    } else {
      manager = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps a reference of its own to the manager.
    g_object_unref(manager);
    for (auto& entry : schemes_) attach_scheme(*entry);
  }

  void attach_scheme(SchemeEntry& entry) {
    // No destroy notify is given, as schemes_ goes on owning the entry.
    webkit_web_context_register_uri_scheme(context_, entry.scheme.c_str(), &GtkShell::on_scheme_request, &entry,
                                           nullptr);
    // A secure, CORS-enabled scheme lets the page use fetch and modules on it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, entry.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, entry.scheme.c_str());
  }

  std::string app_origin() const { return app_scheme_.empty() ? "" : app_scheme_ + "://" + std::string(app_host); }

  std::string page_address(std::string_view url) const {
    if (url.find("://") != std::string_view::npos) return std::string(url);
    while (url.starts_with('/')) url.remove_prefix(1);
    return app_origin() + "/" + std::string(url);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    entry->shell->serve(*entry, request);
  }

  // Answers before it returns: the handler runs on the main thread inside WebKit's callback, and
  // the loop waits for it.
  void serve(SchemeEntry& entry, WebKitURISchemeRequest* request) {
    SchemeRequest in;
    in.uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    in.path = path ? path : "";
    // Gives handlers a path that starts with a slash: "a.js" becomes "/a.js" and an empty path
    // "/".
    if (!in.path.starts_with('/')) in.path.insert(0, "/");
    if (const gchar* method = webkit_uri_scheme_request_get_http_method(request)) in.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<decltype(in.headers)*>(out)->emplace_back(name, value);
          },
          &in.headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      in.body = read_body(body);
      g_object_unref(body);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      for (const auto& [label, w] : windows_) {
        // The view is compared by address. A request from no view in the map leaves in.window as
        // it was.
        if (w->view == view) in.window = label;
      }
    }

    SchemeResponse out;
    // A flag of its own, because a default-made out could not be told from a handler's answer.
    bool answered = false;
    guarded("scheme handler", [&] {
      out = entry.handler(in);
      answered = true;
    });
    if (!answered) out = SchemeResponse{500, "text/plain", {}, "internal error"};

    // The bytes are a copy of the body, so out may go when this returns.
    GBytes* bytes = g_bytes_new(out.body.data(), out.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(out.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(out.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, out.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : out.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes over the headers, hence there is no release for them below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static std::string read_body(GInputStream* body) {
    std::string data;
    char chunk[16384];
    // The size is tested before each read of up to 16384 bytes; reading ends with the piece that
    // reaches the limit, at the end of the stream or on an error.
    while (data.size() < max_request_body) {
      gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
      if (n <= 0) break;
      data.append(chunk, static_cast<size_t>(n));
    }
    return data;
  }

  // --- windows ---
  ShellWindow* find(std::string_view label) const {
    // Null for an unknown label. The pointer holds only until window_gone erases the entry, so
    // posted work looks the label up anew.
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  static Status missing(std::string_view label) { return fail(fmt::format("no window labelled \"{}\"", label)); }

  // Puts two scripts into the top frame at document start, one in the page's own world and one in
  // bridge::script_world. The message handler exists in that second world alone, so the page's
  // scripts do not see it.
  void add_bridge(ShellWindow& w) {
    std::string page(bridge::page_script());
    std::string world(bridge::world_script());
    WebKitUserScript* page_script =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* world_script = webkit_user_script_new_for_world(
        world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridge::script_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, page_script);
    webkit_user_content_manager_add_script(w.content, world_script);
    webkit_user_script_unref(page_script);
    webkit_user_script_unref(world_script);
    // The handler's name is the detail of the signal. The connection is made before the handler is
    // registered, so no message can come in between unheard.
    std::string signal = std::string("script-message-received::") + bridge::message_handler;
    g_signal_connect(w.content, signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler_in_world(w.content, bridge::message_handler,
                                                                         bridge::script_world);
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->shell->window_gone(w);
  }

  void window_gone(ShellWindow* w) {
    // Copied because the erase below frees w, while the posted work still needs the label.
    std::string label = w->label;
    // View, content manager and window may outlive w for a while; without this a late signal would
    // reach freed memory.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_object_unref(w->content);
    windows_.erase(label);
    if (shutting_down_) return;
    // The hooks run from the loop, outside GTK's destruction.
    post([this, label] {
      if (destroyed_handler_) guarded("window-destroyed handler", [&] { destroyed_handler_(label); });
      // Asked after the handler, which may have opened another window. In that case the program
      // goes on.
      if (windows_.empty()) request_exit(std::nullopt);
    });
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    GtkShell& self = *w->shell;
    // Committed is the point where the new document replaces the old one. From here on replies
    // meant for the old document no longer match.
    if (event == WEBKIT_LOAD_COMMITTED) w->page = ++self.page_serial_;
    if (event != WEBKIT_LOAD_FINISHED || !self.page_load_handler_) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    // Copies, so that the handler's arguments depend neither on w nor on WebKit's text.
    std::string label = w->label;
    std::string address = uri ? uri : "";
    guarded("page-load handler", [&] { self.page_load_handler_(label, address); });
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // FALSE leaves the decision to WebKit. Responses also have a decision class of their own,
    // which the cast below does not fit.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<ShellWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    // The page may move within its own origin and to the two about: addresses. A request for a new
    // window is not let in even for the same origin, though it may still go to the browser below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (bridge::origin_of(uri) == w->origin || uri == "about:blank" || uri == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only a link the user followed goes to the browser; frames and scripted
    // redirects are refused quietly.
    bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                    webkit_navigation_action_is_user_gesture(action);
    // A followed link with another scheme, or with no opener set, is dropped without a report.
    if (followed && is_http(uri) && w->shell->options_.open_external) {
      auto opened = guarded("browser opener", [&] { return w->shell->options_.open_external(uri); });
      if (!opened) report(fmt::format("could not open {}: {}", uri, opened.error()));
    }
    return TRUE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only text is taken; any other value is ignored without an answer.
    if (!value || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    w->shell->on_call(*w, message);
  }

  // Takes a call from text to handler. A message that does not parse has no id to answer to and is
  // dropped. After that, a refusal, a lacking handler and an exception each reject the reply, so
  // the page's call does not stay open.
  void on_call(ShellWindow& w, const std::string& message) {
    auto call = bridge::parse_message(message);
    if (!call) return;
    // The address is asked of the view itself and not taken from the message, so a page cannot
    // claim another origin.
    const gchar* uri = webkit_web_view_get_uri(w.view);
    std::string view_uri = uri ? uri : "";
    Reply reply = make_reply(w.label, w.page, call->id);
    if (!bridge::call_allowed(*call, w.label, view_uri, app_origin(), options_.invoke_windows)) {
      reply.reject(bridge::refusal_text(call->command));
      return;
    }
    if (!invoke_handler_) {
      reply.reject(fmt::format("Command {} not found", call->command));
      return;
    }
    InvokeRequest request{w.label, bridge::origin_of(view_uri), true, call->command, std::move(call->args)};
    bool ran = false;
    // Stands when something other than a std::exception is thrown.
    std::string failure = "the command failed";
    try {
      invoke_handler_(request, reply);
      ran = true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
    }
    // A handler that returned without an answer is not rejected, as the reply may be settled
    // later.
    if (!ran) reply.reject(failure);
  }

  // The answer goes to the document that asked; a page loaded since then
  // never sees it.
  Reply make_reply(std::string label, uint64_t page, nlohmann::json id) {
    // The closure holds the queue, so a reply may be settled on any thread and even after the
    // shell has gone, when the closed queue refuses the post.
    std::shared_ptr<PostQueue> queue = queue_;
    return Reply::make([queue, this, label = std::move(label), page, id = std::move(id)](bool ok,
                                                                                        nlohmann::json payload) {
      PostQueue::post(queue, [this, label, page, id, ok, payload = std::move(payload)] {
        auto w = find(label);
        // A call made on page 3 and answered after a reload was committed as page 4 is dropped
        // here, as is one whose window has closed.
        if (!w || w->page != page) return;
        evaluate(*w, bridge::settle_script(id, ok, payload));
      });
    });
  }

  void evaluate(ShellWindow& w, std::string_view script) {
    webkit_web_view_evaluate_javascript(
        w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          // Collects the result only to release it; an error in the script is cleared without a
          // report.
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          g_clear_error(&error);
        },
        nullptr);
  }

  // --- tray ---
  Status write_tray_picture(const TrayConfig& config, std::string& icon_name);

  void set_default_window_icon() {
    const int size = options_.window_icon_size;
    // The picture must be square RGBA of exactly the stated size: 32 pixels need 32 x 32 x 4 =
    // 4096 bytes. With anything else no default icon is set.
    if (size <= 0 || options_.window_icon_rgba.size() != static_cast<size_t>(size) * size * 4) return;
    GBytes* bytes = g_bytes_new(options_.window_icon_rgba.data(), options_.window_icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    // GTK holds its own reference to the default icon.
    g_object_unref(pixbuf);
  }
  void remove_tray_picture();
  void drop_tray_menu() {
    if (!tray_menu_) return;
    // Destroying takes the menu apart, and the unref then gives back the reference set_tray took.
    gtk_widget_destroy(tray_menu_);
    g_object_unref(tray_menu_);
    tray_menu_ = nullptr;
  }
  void on_tray_item(const std::string& id) {
    if (tray_menu_handler_) guarded("tray menu handler", [&] { tray_menu_handler_(id); });
  }

  // --- shortcut ---
  void on_shortcut(const std::string& keystring) {
    auto it = shortcuts_.find(keystring);
    if (it == shortcuts_.end() || !it->second->handler) return;
    // A copy, so the function stays alive even if its entry is removed while it runs.
    auto handler = it->second->handler;
    guarded("shortcut handler", [&] { handler(ShortcutState::pressed); });
  }

  GtkShellOptions options_;
  std::vector<std::string> startup_links_;
  // Shared with replies and idle sources that may outlive the shell.
  std::shared_ptr<PostQueue> queue_;

  std::string app_scheme_;
  std::vector<std::unique_ptr<SchemeEntry>> schemes_;
  std::vector<WindowConfig> configured_;
  InvokeHandler invoke_handler_;
  std::function<void(const std::string&, const std::string&)> page_load_handler_;
  std::function<void(const std::string&)> destroyed_handler_;
  std::function<bool(std::optional<int>)> exit_handler_;
  std::function<void(const std::vector<std::string>&)> deep_link_handler_;
  std::function<Status()> setup_;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // std::less<> lets find take a string_view without making a string of it.
  std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows_;
  uint64_t page_serial_ = 0;
  bool ran_ = false;
  bool running_ = false;
  bool ending_ = false;
  bool shutting_down_ = false;
  bool setup_ran_ = false;
  int exit_code_ = 0;

  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::function<void(const std::string&)> tray_menu_handler_;
  std::function<void(const TrayEvent&)> tray_icon_handler_;
  // Chosen when the first picture is written and kept from then on.
  std::filesystem::path tray_dir_;
  std::filesystem::path tray_picture_;
  bool tray_dir_made_ = false;
  int tray_serial_ = 0;
  bool tray_connected_ = false;
  bool tray_warned_ = false;
  // 0 when no timeout is waiting; the callback resets it before its source goes.
  guint tray_timeout_ = 0;

  std::map<std::string, std::unique_ptr<ShortcutData>> shortcuts_;
};

Status GtkShell::write_tray_picture(const TrayConfig& config, std::string& icon_name) {
  // A 22 x 22 icon needs 22 x 22 x 4 = 1936 bytes. The sizes are widened before they are
  // multiplied, so large values do not overflow int.
  if (config.width <= 0 || config.height <= 0 ||
      config.rgba.size() != static_cast<size_t>(config.width) * static_cast<size_t>(config.height) * 4) {
    return fail(fmt::format("the tray icon needs {} x {} x 4 bytes of RGBA, got {}", config.width, config.height,
                            config.rgba.size()));
  }
  if (tray_dir_.empty()) {
    std::filesystem::path dir = options_.runtime_dir;
    if (dir.empty()) dir = std::filesystem::path(g_get_user_runtime_dir()) / options_.application_id;
    if (auto made = platform::create_private_dirs(dir); !made) {
      return fail(fmt::format("could not make the tray icon folder: {}", made.error()));
    }
    tray_dir_ = dir;
  }
  // A new name each time: tray hosts cache pictures by name.
  icon_name = fmt::format("{}-{}-{}", config.id, getpid(), ++tray_serial_);
  std::filesystem::path file = tray_dir_ / (icon_name + ".png");
  GBytes* bytes = g_bytes_new(config.rgba.data(), config.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.width, config.height,
                                                config.width * 4);
  g_bytes_unref(bytes);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error_text(error);
    g_clear_error(&error);
    return fail(fmt::format("could not write the tray icon: {}", text));
  }
  // The old file goes only after the new one is saved, so a failed write leaves the current
  // picture in place.
  remove_tray_picture();
  tray_picture_ = file;
  return {};
}

void GtkShell::remove_tray_picture() {
  if (tray_picture_.empty()) return;
  std::error_code ec;
  // The error code keeps this from throwing; a file that is already gone does not matter.
  std::filesystem::remove(tray_picture_, ec);
  tray_picture_.clear();
}

// Makes the icon on the first call and changes it on later ones. The picture is written first,
// because it is the step that can fail, and a failure then leaves the menu and handlers as they
// were.
Status GtkShell::set_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu,
                          std::function<void(const TrayEvent&)> on_icon) {
  if (!running_) return fail("the shell is not running");
  if (config.id.empty()) return fail("the tray icon needs an id");
  std::string icon_name;
  if (auto written = write_tray_picture(config, icon_name); !written) return written;

  // Our own reference: the indicator drops its one when it goes.
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
    // Each item carries its own data, which the closure's notify deletes when the item is
    // destroyed with the menu.
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* d = static_cast<MenuItemData*>(data);
          d->shell->on_tray_item(d->id);
        }),
        new MenuItemData{this, item.id}, [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  tray_menu_handler_ = std::move(on_menu);
  // StatusNotifier hosts open the menu on a click and tell the item nothing
  // else, so the icon handler is kept but never called here.
  tray_icon_handler_ = std::move(on_icon);
  std::string dir = tray_dir_.string();
  // When no tray host answers, the indicator falls back to a status icon and
  // then looks for this folder in the icon theme's search path, reading past
  // the end of the list unless it finds it: so it is always there first.
  if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count && !listed; ++i) listed = dir == paths[i];
    g_strfreev(paths);
    if (!listed) gtk_icon_theme_append_search_path(theme, dir.c_str());
  }
  // There is one indicator for the life of the loop. A later call keeps the id it was made with
  // and changes picture, title and menu.
  if (!indicator_) {
    indicator_ = app_indicator_new_with_path(config.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<GtkShell*>(self)->tray_connected_ = connected;
                     }),
                     this);
    // Whatever the host, no tray makes the program fail: say it once.
    tray_timeout_ = g_timeout_add_seconds(
        5,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          // The source removes itself through its return value; with the id cleared, shut_down
          // does not remove it a second time.
          self->tray_timeout_ = 0;
          if (!self->tray_connected_ && !self->tray_warned_) {
            self->tray_warned_ = true;
            report("no tray host answered; the program keeps running without a visible tray icon");
          }
          return G_SOURCE_REMOVE;
        },
        this);
  } else {
    app_indicator_set_icon_theme_path(indicator_, dir.c_str());
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), config.tooltip.c_str());
  }
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // A new indicator is passive, which hosts do not show, until it is set active.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  // The old menu goes only after the indicator has the new one, so it does not point at a
  // destroyed menu in between.
  drop_tray_menu();
  tray_menu_ = menu;
  return {};
}

Status GtkShell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  if (!running_) return fail("the shell is not running");
  auto keystring = keybinder_accelerator(accelerator);
  if (!keystring) return fail(keystring.error());
  if (!is_x11_display()) return fail("global shortcuts need an X11 display");
  // Static because keybinder is initialised for the whole process, not for one shell.
  static bool keybinder_ready = false;
  if (!keybinder_ready) {
    keybinder_init();
    keybinder_ready = true;
  }
  // Compared in keybinder's form, so two spellings that translate to the same keystring count as
  // one shortcut.
  if (shortcuts_.contains(*keystring)) {
    return fail(fmt::format("the shortcut \"{}\" is already registered", accelerator));
  }
  // Made on the heap before binding, as keybinder is given its bare address. If the bind fails,
  // the entry is freed on return.
  auto entry = std::make_unique<ShortcutData>(ShortcutData{this, *keystring, std::move(handler)});
  gboolean bound = keybinder_bind_full(
      keystring->c_str(),
      +[](const char*, void* user) {
        auto* d = static_cast<ShortcutData*>(user);
        d->shell->on_shortcut(d->keystring);
      },
      entry.get(), nullptr);
  if (!bound) return fail(fmt::format("could not register the shortcut \"{}\"", accelerator));
  // Only the ownership moves; the address keybinder holds stays valid until shut_down unbinds it.
  shortcuts_.emplace(*keystring, std::move(entry));
  return {};
}

}  // namespace

// Nothing is started here: the display is opened and the bus name claimed in run.
std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace norv::shell
