#pragma once
// The webview application shell the core talks to. One implementation runs
// GTK 3 + WebKitGTK; a recording fake serves the tests.
//
// Threading: every handler below is called on the main thread. Every method
// except post() (and answering a Reply or a SchemeResponder) must be called
// on the main thread; other threads hand work over with post(). The GTK
// shell refuses such a call from another thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace norv::shell {

// A colour with 8-bit channels.
struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
};

// A window as the application context configures it.
struct WindowConfig {
  std::string label;
  std::string url;  // a page path of the app scheme ("index.html") or a full address ("norvkit://localhost/x")
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  bool center = true;
  bool visible = true;
  bool create_at_start = false;
  // Shown until the page paints; none keeps the webview's own (white).
  std::optional<Rgba> background;
  // Decides every address the window's page is about to load, its first
  // included; a refused one is dropped without a word. None: the page stays
  // on its own origin and web links the user follows go to the browser.
  std::function<bool(std::string_view address)> navigation;
};

// One page command call from a webview.
struct InvokeRequest {
  std::string window;  // label of the calling window
  std::string origin;  // origin of the calling document, e.g. "norv://localhost"
  bool top_frame = true;
  std::string command;
  nlohmann::json args;  // an object of named arguments
};

// Settles one invoke call exactly once: later calls are ignored. Safe to
// settle from any thread; the answer reaches the page on the main thread.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void resolve(nlohmann::json value) const;
  // For records whose members must reach the page in their declared order.
  void resolve_ordered(nlohmann::ordered_json value) const;
  void reject(std::string message) const;
  bool settled() const;

  // For shells: deliver gets the compact JSON text of the answer (or of the
  // error message as a JSON string), members in the order the core wrote
  // them; the shell hands that text to the page unchanged.
  static Reply make_text(std::function<void(bool ok, std::string payload_json)> deliver);

 private:
  std::shared_ptr<State> state_;
};

using InvokeHandler = std::function<void(const InvokeRequest&, Reply)>;

// The bridge's own refusals, shared by every shell and the core's dispatcher.
// "Command {} not found"
std::string command_not_found_text(std::string_view command);
// "Command {} not allowed by ACL"
std::string command_not_allowed_text(std::string_view command);
// Names the argument's key, the command and the reason.
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason);

// A request to a custom URI scheme (the page assets, the updater's pages).
struct SchemeRequest {
  std::string window;  // label of the requesting window; empty when unknown
  std::string uri;
  std::string method = "GET";
  std::string path;  // path part of the uri, always beginning with "/"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// Answers one scheme request once, from any thread: the answer reaches the
// webview on the main thread, later answers are ignored. A responder dropped
// without an answer answers 500.
class SchemeResponder {
 public:
  struct State;
  explicit SchemeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void respond(SchemeResponse response) const;
  bool responded() const;

  // For shells: deliver runs once, on the thread that answers.
  static SchemeResponder make(std::function<void(SchemeResponse)> deliver);

 private:
  std::shared_ptr<State> state_;
};

// Called on the main thread; keeps the responder to answer later, on any thread.
using AsyncSchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// A handler that answers at once, as an async one.
AsyncSchemeHandler answer_at_once(SchemeHandler handler);

// Who the application is, as the application context says.
struct AppIdentity {
  std::string application_id;  // also the name that makes the first instance unique
  std::string product_name;    // names the program in its start-up failure
  std::vector<std::string> link_schemes;  // deep links of these schemes go to the first instance
  std::vector<std::string> invoke_windows;  // windows whose top frame may call commands
};

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows from the top
  int width = 0;
  int height = 0;
  std::vector<TrayItem> items;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

enum class ShortcutState { pressed, released };

class Shell {
 public:
  virtual ~Shell() = default;

  // --- registrations, before run() ---
  // The scheme the windows' pages are served from ("norv").
  virtual void register_app_scheme(std::string scheme, SchemeHandler handler) = 0;
  // Further private schemes (the updater's "norvkit").
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  // A private scheme whose handler may answer later, from any thread.
  virtual void register_async_scheme(std::string scheme, AsyncSchemeHandler handler) = 0;
  virtual void set_identity(AppIdentity identity) = 0;
  virtual void set_windows(std::vector<WindowConfig> configured) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Called once a page has finished loading in a window's webview.
  virtual void set_page_load_handler(std::function<void(const std::string& window, const std::string& url)> h) = 0;
  virtual void set_window_destroyed_handler(std::function<void(const std::string& window)> h) = 0;
  // The shell asks to exit: with no code when the last window closed, with a
  // code when exit() was called. Returning true refuses the request.
  virtual void set_exit_requested_handler(std::function<bool(std::optional<int> code)> h) = 0;
  // Deep links of the registered scheme that reach this (first) instance.
  virtual void set_deep_link_handler(std::function<void(const std::vector<std::string>& urls)> h) = 0;
  // Another start of the program without links and without "--background"
  // reached this (first) instance.
  virtual void set_reopen_handler(std::function<void()> h) = 0;

  // Runs the main loop on the calling thread; setup runs once when the loop
  // is ready, before any window exists. Returns the exit code.
  virtual int run(std::function<Status()> setup) = 0;

  // --- while running ---
  // The links this process was started with.
  virtual std::vector<std::string> startup_links() const = 0;
  virtual const std::vector<WindowConfig>& configured_windows() const = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  virtual std::vector<std::string> open_windows() const = 0;
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status activate_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual Status eval_script(std::string_view label, std::string_view script) = 0;
  // Sends a named event with a JSON payload to every window (or one).
  virtual Status emit(std::string_view event, const nlohmann::json& payload,
                      std::optional<std::string> window = std::nullopt) = 0;
  virtual Status set_tray(const TrayConfig& config, std::function<void(const std::string& item_id)> on_menu,
                          std::function<void(const TrayEvent&)> on_icon) = 0;
  // Whether the desktop has a tray host that can show the icon; without one
  // the program has no place to keep running unseen.
  virtual bool tray_host_present() { return true; }
  // An accelerator such as "Alt+Shift+Space".
  virtual Status register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) = 0;
  // Asks the loop to end with this code (the exit-requested handler sees it).
  virtual void exit(int code) = 0;

  // --- any thread ---
  // Queues work for the main thread; false once the loop has ended.
  virtual bool post(std::function<void()> work) = 0;
};

}  // namespace norv::shell
