/*
 * Stands in for a real shell by keeping windows, handlers and requests in plain members, so a test
 * can read back what the program asked for. Handlers stored by the setters are called later by the
 * fire functions, invoke, fetch and the window and exit paths, on the calling thread. run()
 * creates the start windows, calls setup, then the script, and drains the queue once; it never
 * sleeps waiting for an exit. The queue and its ended flag are guarded by a mutex because post()
 * may come from other threads, while the remaining state relies on staying on the main thread.
 */
#include "support/fake_shell.hpp"

#include <algorithm>
#include <future>

#include <fmt/format.h>

namespace norv::shell {

void InvokeResult::settle(bool ok, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // Only the first answer is kept, but later ones still raise the count, so a test can detect a
  // call answered twice through settle_count().
  if (++count_ == 1) {
    ok_ = ok;
    payload_ = std::move(payload_json);
  }
  cv_.notify_all();
}

bool InvokeResult::settled() const {
  std::lock_guard lock(mutex_);
  return count_ > 0;
}

// The predicate is checked before sleeping, so an answer that came before the wait returns true at
// once.
bool InvokeResult::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return count_ > 0; });
}

// False also before any answer has come, so wait for the call to settle before reading this as a
// rejection.
bool InvokeResult::ok() const {
  std::lock_guard lock(mutex_);
  return ok_;
}

std::string InvokeResult::payload() const {
  std::lock_guard lock(mutex_);
  return payload_;
}

std::string InvokeResult::error() const {
  std::lock_guard lock(mutex_);
  if (ok_ || count_ == 0) return {};
  // Parsing without exceptions turns invalid JSON into a discarded value, which is not a string. A
  // payload of "no window main" in JSON quotes thus loses its quotes, while an object or broken
  // JSON comes back as its raw text.
  auto j = nlohmann::json::parse(payload_, nullptr, false);
  return j.is_string() ? j.get<std::string>() : payload_;
}

int InvokeResult::settle_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

FakeShell::FakeShell() : main_(std::this_thread::get_id()) {}

// Counts a call from the wrong thread instead of throwing, so the call still goes ahead and the
// test checks off_thread_calls() afterwards.
void FakeShell::check_main() const {
  if (!on_main_thread()) ++off_thread_;
}

void FakeShell::register_app_scheme(std::string scheme, SchemeHandler handler) {
  check_main();
  // Recorded before the scheme name is moved from on the next line.
  calls.push_back("register_app_scheme " + scheme);
  // Wrapped into the asynchronous form, so that fetch() has one kind of handler to deal with.
  schemes_.emplace_back(std::move(scheme), answer_at_once(std::move(handler)));
}

void FakeShell::register_scheme(std::string scheme, SchemeHandler handler) {
  check_main();
  calls.push_back("register_scheme " + scheme);
  schemes_.emplace_back(std::move(scheme), answer_at_once(std::move(handler)));
}

void FakeShell::register_async_scheme(std::string scheme, AsyncSchemeHandler handler) {
  check_main();
  calls.push_back("register_async_scheme " + scheme);
  schemes_.emplace_back(std::move(scheme), std::move(handler));
}

void FakeShell::set_identity(AppIdentity given) {
  check_main();
  identity = std::move(given);
}

void FakeShell::set_windows(std::vector<WindowConfig> configured) {
  check_main();
  calls.push_back("set_windows");
  configured_ = std::move(configured);
}

void FakeShell::set_invoke_handler(InvokeHandler handler) {
  check_main();
  calls.push_back("set_invoke_handler");
  invoke_ = std::move(handler);
}

void FakeShell::set_page_load_handler(std::function<void(const std::string&, const std::string&)> h) {
  check_main();
  calls.push_back("set_page_load_handler");
  page_load_ = std::move(h);
}

void FakeShell::set_window_destroyed_handler(std::function<void(const std::string&)> h) {
  check_main();
  calls.push_back("set_window_destroyed_handler");
  destroyed_ = std::move(h);
}

void FakeShell::set_exit_requested_handler(std::function<bool(std::optional<int>)> h) {
  check_main();
  calls.push_back("set_exit_requested_handler");
  exit_requested_ = std::move(h);
}

void FakeShell::set_deep_link_handler(std::function<void(const std::vector<std::string>&)> h) {
  check_main();
  calls.push_back("set_deep_link_handler");
  deep_link_ = std::move(h);
}

void FakeShell::set_reopen_handler(std::function<void()> h) {
  check_main();
  reopen_ = std::move(h);
}

int FakeShell::run(std::function<Status()> setup) {
  check_main();
  calls.push_back("run");
  // Windows configured to appear at start do so before setup, as in the real shell.
  for (const auto& c : configured_) {
    // A start window that fails to open does not stop the run; setup is still called.
    if (c.create_at_start) (void)create_window(c);
  }
  setup_ran = true;
  if (auto done = setup(); !done) {
    setup_error = done.error();
    std::lock_guard lock(queue_mutex_);
    // Set under the queue's lock, so a post() from another thread either gets in before this or is
    // told false.
    loop_ended_ = true;
    return 101;
  }
  if (script) script(*this);
  drain();
  {
    std::lock_guard lock(queue_mutex_);
    loop_ended_ = true;
  }
  // Without any accepted exit request the result is 0, the same as for a request without a code.
  return exit_code.value_or(0);
}

std::vector<std::string> FakeShell::startup_links() const {
  check_main();
  return links;
}

const std::vector<WindowConfig>& FakeShell::configured_windows() const {
  check_main();
  return configured_;
}

bool FakeShell::window_exists(std::string_view label) const {
  check_main();
  return std::ranges::find(open_, label) != open_.end();
}

std::vector<std::string> FakeShell::open_windows() const {
  check_main();
  return open_;
}

// The attempt goes into calls before a failure can be returned, whereas created and open_ only
// gain windows that did open.
Status FakeShell::create_window(const WindowConfig& config) {
  check_main();
  calls.push_back("create_window " + config.label);
  if (failures.create_window) return fail(*failures.create_window);
  if (std::ranges::find(open_, config.label) != open_.end()) {
    return fail(fmt::format("a window labelled {} already exists", config.label));
  }
  created.push_back(config);
  open_.push_back(config.label);
  return {};
}

Status FakeShell::window_op(std::string_view op, std::string_view label) {
  check_main();
  calls.push_back(fmt::format("{} {}", op, label));
  if (failures.window_ops) return fail(*failures.window_ops);
  if (std::ranges::find(open_, label) == open_.end()) return fail(fmt::format("no window {}", label));
  return {};
}

Status FakeShell::show_window(std::string_view label) { return window_op("show", label); }
Status FakeShell::unminimize_window(std::string_view label) { return window_op("unminimize", label); }
Status FakeShell::activate_window(std::string_view label) { return window_op("activate", label); }

Status FakeShell::close_window(std::string_view label) {
  check_main();
  calls.push_back(fmt::format("close {}", label));
  auto it = std::ranges::find(open_, label);
  if (it == open_.end()) return fail(fmt::format("no window {}", label));
  // Removed before the handler runs, so the handler no longer sees the window as open. If it opens
  // another one, open_ is not empty below and no exit is requested.
  open_.erase(it);
  if (destroyed_) destroyed_(std::string(label));
  if (open_.empty()) request_exit(std::nullopt);
  return {};
}

Status FakeShell::eval_script(std::string_view label, std::string_view script_text) {
  check_main();
  if (failures.eval) return fail(*failures.eval);
  if (std::ranges::find(open_, label) == open_.end()) return fail(fmt::format("no window {}", label));
  scripts.push_back({std::string(label), std::string(script_text)});
  return {};
}

Status FakeShell::emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> window) {
  check_main();
  // The target window is not checked, so an event for a label that is not open is recorded too.
  events.push_back({std::string(event), payload, std::move(window)});
  return {};
}

Status FakeShell::set_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu,
                           std::function<void(const TrayEvent&)> on_icon) {
  check_main();
  calls.push_back("set_tray " + config.id);
  if (failures.tray) return fail(*failures.tray);
  tray = config;
  tray_menu_ = std::move(on_menu);
  tray_icon_ = std::move(on_icon);
  return {};
}

Status FakeShell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  check_main();
  calls.push_back(fmt::format("register_shortcut {}", accelerator));
  if (failures.shortcut) return fail(*failures.shortcut);
  shortcuts.emplace_back(accelerator);
  // One handler is held at a time: a second registration adds to shortcuts but replaces the
  // handler that fire_shortcut() calls.
  shortcut_ = std::move(handler);
  return {};
}

// Interrupts nothing: script and queued work carry on, and run() returns the code after its drain.
void FakeShell::exit(int code) {
  check_main();
  calls.push_back(fmt::format("exit {}", code));
  exit_requests.push_back(code);
  request_exit(code);
}

// Leaves out the main thread check because other threads may call it. Work posted before run() is
// accepted and waits in the queue.
bool FakeShell::post(std::function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  if (loop_ended_ || failures.post) return false;
  queue_.push_back(std::move(work));
  queue_cv_.notify_all();
  return true;
}

void FakeShell::fire_tray_menu(const std::string& item_id) {
  check_main();
  if (tray_menu_) tray_menu_(item_id);
}

void FakeShell::fire_tray_icon(const TrayEvent& event) {
  check_main();
  if (tray_icon_) tray_icon_(event);
}

bool FakeShell::fire_shortcut(ShortcutState state) {
  check_main();
  if (!shortcut_) return false;
  shortcut_(state);
  return true;
}

void FakeShell::fire_page_load(const std::string& window, const std::string& url) {
  check_main();
  if (page_load_) page_load_(window, url);
}

void FakeShell::fire_deep_links(const std::vector<std::string>& urls) {
  check_main();
  if (deep_link_) deep_link_(urls);
}

bool FakeShell::fire_reopen() {
  check_main();
  if (!reopen_) return false;
  reopen_();
  return true;
}

void FakeShell::user_closes(const std::string& label) { (void)close_window(label); }

bool FakeShell::request_exit(std::optional<int> code) {
  check_main();
  bool refused = exit_requested_ && exit_requested_(code);
  // The first accepted request decides. After exit(3), a later exit(0) leaves 3 in place; closing
  // the last window first stores 0, and a following exit(5) does not change it.
  if (!refused && !exit_code) exit_code = code.value_or(0);
  return refused;
}

std::shared_ptr<InvokeResult> FakeShell::invoke(const std::string& command, nlohmann::json args,
                                                const std::string& window, const std::string& origin,
                                                bool top_frame) {
  check_main();
  auto result = std::make_shared<InvokeResult>();
  // The reply shares ownership of the result, so a handler may keep it and answer after invoke()
  // has returned.
  Reply reply = Reply::make_text([result](bool ok, std::string payload) { result->settle(ok, std::move(payload)); });
  InvokeRequest request{window, origin, top_frame, command, std::move(args)};
  if (invoke_) invoke_(request, reply);
  else reply.reject(command_not_found_text(command));
  return result;
}

SchemeResponse FakeShell::fetch(const std::string& scheme, const std::string& path, const std::string& window) {
  for (const auto& [name, handler] : schemes_) {
    if (name != scheme) continue;
    SchemeRequest request;
    request.window = window;
    request.uri = scheme + "://localhost" + path;
    request.path = path;
    // Shared with the responder, so an answer that arrives after the time-out below still has a
    // live promise to write to.
    auto answer = std::make_shared<std::promise<SchemeResponse>>();
    auto got = answer->get_future();
    handler(request, SchemeResponder::make([answer](SchemeResponse r) { answer->set_value(std::move(r)); }));
    // Blocks the calling thread without draining, so an answer that depends on work posted to the
    // main thread cannot arrive while that thread waits here.
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return SchemeResponse{.status = 504, .body = "no answer in time"};
    }
    return got.get();
  }
  return SchemeResponse{.status = 404};
}

size_t FakeShell::drain() {
  check_main();
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      // The lock covers only taking the item out. Work may itself call post(), which would
      // deadlock if the mutex were still held; what it posts is run and counted in this same
      // drain.
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

bool FakeShell::drain_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  check_main();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    // Tested after a drain and before the deadline, so even a zero time-out runs the queued work
    // and checks once.
    if (pred()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short slices: pred may turn true on another thread without a post.
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(2));
    std::unique_lock lock(queue_mutex_);
    // Work posted between the drain and this lock makes the predicate true at once, so its
    // notification cannot be missed.
    queue_cv_.wait_for(lock, slice, [&] { return !queue_.empty(); });
  }
}

size_t FakeShell::queued() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

}  // namespace norv::shell
