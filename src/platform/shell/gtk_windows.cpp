// Windows, one WebKitWebView each under the application's menu bar:
// building them from their configuration, navigation that stays on their
// own origin (or follows the window's own filter), script evaluation and
// the invoke bridge.
#include <algorithm>

#include "platform/shell/bridge.hpp"
#include "platform/shell/gtk_shell_impl.hpp"

namespace norv::shell::gtk {

namespace {

bool is_http(std::string_view uri) {
  auto scheme = uri.substr(0, uri.find(':'));
  return scheme.size() < uri.size() && (g_ascii_strcasecmp(std::string(scheme).c_str(), "http") == 0 ||
                                         g_ascii_strcasecmp(std::string(scheme).c_str(), "https") == 0);
}

}  // namespace

// The pointer is borrowed: windows_ owns the window, and window_gone frees it. Work that runs
// later therefore keeps the label and looks it up again, as make_reply does.
ShellWindow* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Compares view pointers one by one, since the map is keyed by label; null when no open window has
// this view.
ShellWindow* GtkShell::window_of(WebKitWebView* view) const {
  for (const auto& [label, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

Status GtkShell::missing(std::string_view label) { return fail(fmt::format("no window labelled \"{}\"", label)); }

bool GtkShell::window_exists(std::string_view label) const {
  // The thread test comes first, so a call from another thread gets false without reading the map.
  return on_main_thread("window_exists") && windows_.find(label) != windows_.end();
}

std::vector<std::string> GtkShell::open_windows() const {
  std::vector<std::string> labels;
  if (!on_main_thread("open_windows")) return labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

// Everything that can be refused is refused before the first widget is made, so a failed call
// leaves nothing behind. On success windows_ owns the ShellWindow. Its address is the data of the
// signal handlers and must not change, which is why it lives on the heap behind a unique_ptr.
Status GtkShell::create_window(const WindowConfig& config) {
  if (auto here = main_thread_only("create_window"); !here) return here;
  if (!running_ || ending_) return fail("the shell is not running");
  if (config.label.empty()) return fail("a window needs a label");
  if (windows_.contains(config.label)) {
    return fail(fmt::format("a window labelled \"{}\" already exists", config.label));
  }
  std::string address = page_address(config.url);
  std::string origin = bridge::origin_of(address);
  // The origin does more than validate: on_decide_policy later compares each navigation with it
  // when the window has no filter.
  if (origin.empty()) return fail(fmt::format("\"{}\" is not a page address", config.url));

  auto w = std::make_unique<ShellWindow>();
  w->shell = this;
  w->label = config.label;
  w->origin = origin;
  w->content = adopt(webkit_user_content_manager_new());
  // The bridge scripts must be in the content manager before the first load, or the first document
  // would start without them.
  add_bridge(*w);
  // The context and the content manager can only be given to a web view at construction, hence
  // g_object_new with properties.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                         w->content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without compositing each frame of a moving clip repaints all that lies
  // under and over it; the page is told, so that it can hold its clips.
  if (webkit_settings_get_hardware_acceleration_policy(settings) == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    std::string source(bridge::software_paint_script());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    webkit_user_script_unref(script);
  }
  if (config.background) {
    // Maps channels from 0..255 to GDK's 0..1, so 51 becomes 0.2 and 255 becomes 1.
    GdkRGBA colour{config.background->red / 255.0, config.background->green / 255.0, config.background->blue / 255.0,
                   config.background->alpha / 255.0};
    webkit_web_view_set_background_color(w->view, &colour);
  }
  // These handlers receive the bare ShellWindow pointer; window_gone disconnects them by that
  // pointer before freeing it.
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), w.get());
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), w.get());
  // A null widget refuses the new window a page asks for. The handler carries no window data, so
  // window_gone has no need to disconnect it.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);

  // An application window shows the application's menu bar, the
  // updater's items included, and answers the application's accelerators.
  w->window = gtk_application_window_new(app_.get());
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, config.title.c_str());
  // Both are read later: minimizable by prepare_first_map, navigation by on_decide_policy. The
  // filter must be in place before the load below, because it judges the first address too.
  w->minimizable = config.minimizable;
  w->navigation = config.navigation;
  // Zero and negative sizes become 1; GTK would take -1 as "no default size".
  const int width = std::max(1, config.width), height = std::max(1, config.height);
  gtk_window_set_default_size(window, width, height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  // A window the user can resize has the configured size, its menu bar
  // inside. A fixed one cannot be given more room, so its size is its
  // page's and the bar comes on top; a page that asked for nothing would
  // get GTK's 200 pixels instead.
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::on_window_destroy), w.get());

  // Taken before the move empties w. Moving the unique_ptr leaves the object where it is, so this
  // reference and the signal data stay valid.
  ShellWindow& made = *w;
  windows_.emplace(config.label, std::move(w));
  // Loading starts only once the window is in the map, so a reply to an early call from the page
  // can find it by label.
  webkit_web_view_load_uri(made.view, address.c_str());
  // The view is shown even in a hidden window, so show_window later has only the outer window to
  // show.
  gtk_widget_show(GTK_WIDGET(made.view));
  if (config.visible) {
    prepare_first_map(made);
    gtk_widget_show(made.window);
  }
  return {};
}

// Before the first map, so that the window manager sees it from the start.
void GtkShell::prepare_first_map(ShellWindow& w) {
  // A realized window has already been through this or was shown as it is, so repeated calls from
  // show_window and activate_window do nothing.
  if (w.minimizable || gtk_widget_get_realized(w.window)) return;
  // Realizing creates the GdkWindow without mapping it; before that there is nothing to set the
  // functions on.
  gtk_widget_realize(w.window);
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
    // With GDK_FUNC_ALL the listed functions are the ones taken away.
    gdk_window_set_functions(gdk, GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
  }
}

// A window reads the application's menu bar when it is first shown; those
// shown before the bar was set (or replaced) read it again when this
// setting changes.
void GtkShell::on_menubar_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  bool shown_before = false;
  // Only realized windows matter here: the others read the menu bar when they are first shown.
  for (const auto& [label, w] : self->windows_) shown_before = shown_before || gtk_widget_get_realized(w->window);
  GtkSettings* settings = gtk_settings_get_default();
  if (!shown_before || !settings) return;
  gboolean by_desktop = FALSE;
  g_object_get(settings, "gtk-shell-shows-menubar", &by_desktop, nullptr);
  // The desktop draws the menu bar itself, and the toggle below would end by switching that off.
  if (by_desktop) return;
  // The setting is FALSE at this point, so writing FALSE alone would change nothing. Going to TRUE
  // and back gives the windows a change to react to and ends at the starting value.
  g_object_set(settings, "gtk-shell-shows-menubar", TRUE, nullptr);
  g_object_set(settings, "gtk-shell-shows-menubar", FALSE, nullptr);
}

Status GtkShell::show_window(std::string_view label) {
  if (auto here = main_thread_only("show_window"); !here) return here;
  auto w = find(label);
  if (!w) return missing(label);
  // Must come before the show, which maps the window.
  prepare_first_map(*w);
  gtk_widget_show(w->window);
  return {};
}

Status GtkShell::unminimize_window(std::string_view label) {
  if (auto here = main_thread_only("unminimize_window"); !here) return here;
  auto w = find(label);
  if (!w) return missing(label);
  // Lifts only the minimized state; a window that was never shown stays hidden.
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::activate_window(std::string_view label) {
  if (auto here = main_thread_only("activate_window"); !here) return here;
  auto w = find(label);
  if (!w) return missing(label);
  // Presenting also shows a hidden window, so this may be its first map.
  prepare_first_map(*w);
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::close_window(std::string_view label) {
  if (auto here = main_thread_only("close_window"); !here) return here;
  auto w = find(label);
  if (!w) return missing(label);
  // Acts like the title bar's close button and finishes in a later turn of the loop, so the label
  // is still in windows_ when this returns.
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::eval_script(std::string_view label, std::string_view script) {
  if (auto here = main_thread_only("eval_script"); !here) return here;
  auto w = find(label);
  if (!w) return missing(label);
  // Success means that the script was handed to the view; whether it ran or threw is not reported
  // back.
  evaluate(*w, script);
  return {};
}

// The script is built once and shared by all receivers. A named window that does not exist is an
// error, whereas a broadcast with no window open succeeds.
Status GtkShell::emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> window) {
  if (auto here = main_thread_only("emit"); !here) return here;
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

void GtkShell::destroy_windows() {
  // The widgets are collected first because each destroy runs window_gone, which erases from
  // windows_ and would break a loop over the map.
  std::vector<GtkWidget*> open;
  for (auto& [label, w] : windows_) open.push_back(w->window);
  for (GtkWidget* widget : open) gtk_widget_destroy(widget);
}

// Installs two scripts for the top frame at document start: one among the page's own scripts, one
// in the separate world script_world. The message handler is registered for that world only, so
// the page's scripts do not see it directly and their calls have to pass through the world script.
void GtkShell::add_bridge(ShellWindow& w) {
  std::string page(bridge::page_script());
  std::string world(bridge::world_script());
  WebKitUserScript* page_script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* world_script =
      webkit_user_script_new_for_world(world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::script_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content.get(), page_script);
  webkit_user_content_manager_add_script(w.content.get(), world_script);
  // The content manager holds its own references, so the ones from creation are given up here.
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(world_script);
  std::string signal = std::string("script-message-received::") + bridge::message_handler;
  // Connected before the handler is registered, so that no message can arrive with nobody
  // listening.
  g_signal_connect(w.content.get(), signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_in_world(w.content.get(), bridge::message_handler,
                                                                       bridge::script_world);
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->window_gone(w);
}

// Runs from the window's "destroy" signal, before GTK's own cleanup destroys the children, so the
// view can still be used here. Handlers are disconnected first, then the entry is erased, which
// frees w; nothing may touch w after that.
void GtkShell::window_gone(ShellWindow* w) {
  // Copied because the erase below destroys the string that w holds.
  std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content.get(), w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  windows_.erase(label);
  // During shutdown neither the destroyed handler nor an exit request may follow.
  if (shutting_down_) return;
  // The hooks run from the loop, outside GTK's destruction.
  post([this, label] {
    if (destroyed_handler_) guarded("window-destroyed handler", [&] { destroyed_handler_(label); });
    // Tested after the handler has run, so a handler that opens another window keeps the program
    // going.
    if (windows_.empty()) request_exit(std::nullopt);
  });
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  GtkShell& self = *w->shell;
  // Each committed document gets a new number from a counter shared by all windows, so a window
  // recreated under an old label does not repeat one. If page 4 makes a call and the window then
  // moves on to page 5, the reply still carries 4 and make_reply drops it.
  if (event == WEBKIT_LOAD_COMMITTED) w->page = ++self.page_serial_;
  if (event != WEBKIT_LOAD_FINISHED || !self.page_load_handler_) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  // Label and address are copied so that the handler's arguments do not depend on w, which it may
  // cause to be closed.
  std::string label = w->label;
  std::string address = uri ? uri : "";
  guarded("page-load handler", [&] { self.page_load_handler_(label, address); });
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  // Only reported: the window stays open and its page is not reloaded.
  report(fmt::format("the page of window {} ended ({})", w->label,
                     reason == WEBKIT_WEB_PROCESS_CRASHED                    ? "it crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory"
                                                                           : "it was ended"));
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  // FALSE leaves responses to WebKit's default. They must leave here, because the cast below is
  // valid only for navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<ShellWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (w->navigation) {
    // The window's own filter has the last word; nothing goes to the browser.
    bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                   guarded("navigation filter", [&] { return w->navigation(uri); });
    if (allowed) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
  }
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
  const auto& open_external = w->shell->options_.open_external;
  // The scheme test keeps other addresses, such as file: or mailto: links, from reaching the
  // opener.
  if (followed && is_http(uri) && open_external) {
    auto opened = guarded("browser opener", [&] { return open_external(uri); });
    if (!opened) report(fmt::format("could not open {}: {}", uri, opened.error()));
  }
  return TRUE;
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages other than strings are dropped without an answer, as they carry no call id to answer
  // to.
  if (!value || !jsc_value_is_string(value)) return;
  Text text(jsc_value_to_string(value));
  w->shell->on_call(*w, text.str());
}

// The order of the checks decides how a call can fail. An oversized or unreadable message has no
// id yet, so it is reported or dropped. Once the reply exists, every refusal goes back to the page
// as a rejection.
void GtkShell::on_call(ShellWindow& w, const std::string& message) {
  if (message.size() > bridge::max_message_bytes) {
    report(fmt::format("a call from window {} was refused unread: its {} bytes are more than {}", w.label,
                       message.size(), bridge::max_message_bytes));
    return;
  }
  auto call = bridge::parse_message(message);
  if (!call) return;
  const gchar* uri = webkit_web_view_get_uri(w.view);
  std::string view_uri = uri ? uri : "";
  // The page number is taken now, tying the answer to the document that is asking.
  Reply reply = make_reply(w.label, w.page, call->id);
  // Checked before the handler's presence, so a window without permission is told "not allowed"
  // even when no handler is set.
  if (!bridge::call_allowed(*call, w.label, view_uri, app_origin(), identity_.invoke_windows)) {
    reply.reject(command_not_allowed_text(call->command));
    return;
  }
  if (!invoke_handler_) {
    reply.reject(command_not_found_text(call->command));
    return;
  }
  // The origin comes from the view's current address, not from the message. The top-frame flag is
  // fixed at true because add_bridge injects its scripts into the top frame only.
  InvokeRequest request{w.label, bridge::origin_of(view_uri), true, call->command, std::move(call->args)};
  bool ran = false;
  std::string failure = "the command failed";
  try {
    invoke_handler_(request, reply);
    ran = true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  // If the handler settled the reply before it threw, this rejection is ignored. An exception not
  // derived from std::exception leaves the general text in failure.
  if (!ran) reply.reject(failure);
}

// The answer goes to the document that asked, as the core wrote it; a page
// loaded since then never sees it.
Reply GtkShell::make_reply(std::string label, uint64_t page, nlohmann::json id) {
  // The answering thread uses only the queue, held by its own shared pointer. Windows and views
  // are touched in the posted work, on the main thread.
  std::shared_ptr<PostQueue> queue = queue_;
  return Reply::make_text([queue, this, label = std::move(label), page, id = std::move(id)](bool ok,
                                                                                           std::string payload) {
    PostQueue::post(queue, [this, label, page, id, ok, payload = std::move(payload)] {
      auto w = find(label);
      // The window may have closed, or may show a newer document, between the call and its answer.
      if (!w || w->page != page) return;
      evaluate(*w, bridge::settle_text_script(id, ok, payload));
    });
  });
}

// The explicit length lets script be a view without a terminating null. The null world name runs
// it among the page's own scripts, not in script_world.
void GtkShell::evaluate(ShellWindow& w, std::string_view script) {
  webkit_web_view_evaluate_javascript(
      w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        Error error;
        // Finishing collects the result and any error; both are released here unread.
        auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
      },
      nullptr);
}

}  // namespace norv::shell::gtk

namespace norv::shell {

// Gives a borrowed GtkWidget pointer, or null when the shell is another implementation, the thread
// is not the main one, or the label is unknown.
void* native_window(const Shell& shell, std::string_view label) {
  auto* gtk = dynamic_cast<const gtk::GtkShell*>(&shell);
  if (!gtk || !gtk->on_main_thread("native_window")) return nullptr;
  gtk::ShellWindow* w = gtk->find(label);
  return w ? w->window : nullptr;
}

}  // namespace norv::shell
