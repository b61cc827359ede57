/*
 * Runs a GTK shell against a small built-in web site and records what happens so that tests can
 * wait for it. The pages post JSON to /report, the site handler turns each usable post into a log
 * entry, and the shell's callbacks add their own entries to the same log. A test driver runs on
 * its own thread and blocks on that log while the shell runs on the calling thread. Worker threads
 * for delayed replies live until teardown, and the log is shared by all of these threads under one
 * mutex.
 */
#include "harness.hpp"

#include <map>
#include <sstream>

namespace norv::test {

void Log::add(std::string kind, json value) {
  {
    // The inner scope releases the mutex before the notify, so a woken waiter does not immediately
    // block on it again.
    std::lock_guard lock(mutex_);
    entries_.emplace_back(std::move(kind), std::move(value));
  }
  changed_.notify_all();
}

std::optional<json> Log::wait(const std::string& kind, std::chrono::milliseconds limit, size_t from) {
  return wait_for(kind, [](const json&) { return true; }, limit, from);
}

// Returns a copy of the first match at index from or later, or nullopt once limit has passed. An
// entry logged before the call counts too. Passing an earlier size() skips older entries: with
// from = 5, entries 0 to 4 are ignored. The whole range is rescanned on each wake, and pred runs
// with the mutex held, so it must not call back into the log.
std::optional<json> Log::wait_for(const std::string& kind, const std::function<bool(const json&)>& pred,
                                  std::chrono::milliseconds limit, size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<json> found;
  changed_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < entries_.size(); ++i) {
      if (entries_[i].first == kind && pred(entries_[i].second)) {
        found = entries_[i].second;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<json> Log::all(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  std::vector<json> out;
  for (const auto& [k, v] : entries_) {
    if (k == kind) out.push_back(v);
  }
  return out;
}

size_t Log::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string Log::dump() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  for (const auto& [k, v] : entries_) out << "  " << k << " " << v.dump() << "\n";
  return out.str();
}

namespace {

// The CSP keeps the inline script from running: the page's title proves
// that the scheme's headers reach WebKit.
constexpr const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Norv shell test</title>
<link rel="stylesheet" href="style.css"></head>
<body>
<h1>Norv shell test page</h1>
<p id="state">loading</p>
<script>document.title = 'inline script ran';</script>
<script src="test.js"></script>
</body></html>
)";

constexpr const char* style_css = R"(body { background: #1b3a5c; color: #f2c14e; font: 28px sans-serif; margin: 40px; }
h1 { border-bottom: 4px solid #f2c14e; }
)";

// settle() turns a rejected promise into a value, so window.call reports refusals as { ok: false,
// error } instead of losing them. The frame is sandboxed without allow-same-origin, which gives it
// an opaque origin. Its message arrives as a JSON string, so the logged "iframe" value needs a
// second parse.
constexpr const char* test_js = R"(
function report(name, value) {
  return fetch('/report', { method: 'POST', body: JSON.stringify({ name: name, value: value }) });
}
async function settle(promise) {
  try { return { ok: true, value: await promise }; } catch (e) { return { ok: false, error: e }; }
}
window.call = async function (name, cmd, args) {
  report(name, await settle(window.__NORV__.invoke(cmd, args)));
};
window.addFrame = function () {
  var frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.src = 'frame.html';
  document.body.appendChild(frame);
};
window.addEventListener('message', function (e) { report('iframe', e.data); });
if (window.__NORV__) {
  window.__NORV__.listen('ping', function (e) { report('event', e); });
}
document.getElementById('state').textContent = 'ready: ' + location.origin;
report('loaded', { origin: location.origin, title: document.title, bridge: typeof window.__NORV__,
                   href: location.href });
)";

constexpr const char* frame_html = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script src="frame.js"></script></body></html>
)";

// A frame of another (opaque) origin tries every way to the bridge.
constexpr const char* frame_js = R"(
var out = { origin: String(self.origin), bridge: typeof window.__NORV__ };
try { parent.__NORV__.invoke('secret', { via: 'parent' }); out.parent = 'called'; }
catch (e) { out.parent = 'blocked'; }
try {
  window.webkit.messageHandlers.norv.postMessage(JSON.stringify({
    call: JSON.stringify({ id: 1, cmd: 'secret', args: { via: 'handler' } }),
    origin: 'norv://localhost', top: true }));
  out.handler = 'posted';
} catch (e) { out.handler = 'blocked'; }
parent.postMessage(JSON.stringify(out), '*');
)";

}  // namespace

// The handler keeps a reference to log, which must therefore outlive it. With with_policy false
// the index page has no CSP header, so its inline script is not held back by one.
shell::SchemeHandler test_site(Log& log, bool with_policy) {
  return [&log, with_policy](const shell::SchemeRequest& r) {
    shell::SchemeResponse out;
    if (r.path == "/report") {
      // Parsing without exceptions yields a discarded value for malformed input; that is not an
      // object, so nothing is logged and the page still gets "{}".
      auto body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("name")) {
        log.add("report:" + body["name"].get<std::string>(),
                json{{"window", r.window}, {"value", body.value("value", json())}, {"method", r.method}});
      }
      out.content_type = "application/json";
      out.body = "{}";
      return out;
    }
    static const std::map<std::string, std::pair<const char*, const char*>> files = {
        {"/index.html", {"text/html", index_html}}, {"/style.css", {"text/css", style_css}},
        {"/test.js", {"text/javascript", test_js}}, {"/frame.html", {"text/html", frame_html}},
        {"/frame.js", {"text/javascript", frame_js}},
    };
    auto it = files.find(r.path == "/" ? "/index.html" : r.path);
    if (it == files.end()) {
      out.status = 404;
      out.body = "not found";
      return out;
    }
    out.content_type = it->second.first;
    out.body = it->second.second;
    // Tests the matched key rather than r.path, so a request for "/" gets the policy as well.
    if (with_policy && it->first == "/index.html") {
      out.headers.emplace_back("Content-Security-Policy", "default-src 'self'; script-src 'self'; frame-src 'self'");
    }
    return out;
  };
}

void ShellTest::SetUp() {
  std::string why;
  x_ = XSession::get(why);
  // Skipping here keeps the test body from running without an X session.
  if (!x_) GTEST_SKIP() << why;
}

void ShellTest::TearDown() {
  // Joins the threads started by the "later" command, since destroying a joinable std::thread
  // terminates the process.
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

shell::GtkShellOptions ShellTest::options() {
  shell::GtkShellOptions o;
  o.runtime_dir = dir_ / "run";
  o.web_data_dir = dir_ / "web";
  o.first_instance_wait = 0ms;
  // Logs the URL instead of opening it, so tests can check what would have gone out.
  o.open_external = [this](std::string_view url) -> Status {
    log_.add("opened", std::string(url));
    return {};
  };
  return o;
}

std::unique_ptr<shell::Shell> ShellTest::make_shell(shell::GtkShellOptions opts) {
  auto s = shell::make_gtk_shell(std::move(opts));
  s->set_identity({"digital.norv.suite", "Norv Suite", {"norvsuite"}, {"main"}});
  s->register_app_scheme(app_scheme, test_site(log_, true));
  s->register_scheme(foreign_scheme, test_site(log_, false));
  s->set_page_load_handler([this](const std::string& w, const std::string& url) {
    log_.add("page-load", json{{"window", w}, {"url", url}});
  });
  s->set_window_destroyed_handler([this](const std::string& w) { log_.add("destroyed", w); });
  s->set_exit_requested_handler([this](std::optional<int> code) {
    log_.add("exit-request", code ? json(*code) : json());
    // Refuses only when there is no code and the flag is set; a request with a code, such as 0,
    // gets false.
    return !code && refuse_uncoded_exit_;
  });
  s->set_deep_link_handler([this](const std::vector<std::string>& urls) { log_.add("deep-link", urls); });
  s->set_invoke_handler([this](const shell::InvokeRequest& r, shell::Reply reply) {
    json seen{{"window", r.window}, {"origin", r.origin}, {"top", r.top_frame}, {"command", r.command}, {"args", r.args}};
    if (r.command == "echo") {
      reply.resolve(r.args);
    } else if (r.command == "later") {
      // Copies reply and args because the thread outlives this call, while r is only a reference
      // into it.
      workers_.emplace_back([reply, args = r.args] {
        std::this_thread::sleep_for(200ms);
        reply.resolve(json{{"late", args}});
      });
    } else if (r.command == "ordered") {
      // A record written field by field, not in key order.
      nlohmann::ordered_json record;
      record["z"] = 1;
      record["a"] = {{"y", true}, {"b", nullptr}};
      record["m"] = "last";
      // The order z, a, m must survive; a plain json object would sort the keys to a, m, z.
      reply.resolve_ordered(std::move(record));
    } else if (r.command == "fail") {
      reply.reject("it failed: " + r.args.value("text", std::string()));
    } else if (r.command == "hold") {
      std::lock_guard lock(held_mutex_);
      // A second "hold" with the same key replaces the stored reply; a missing key is stored under
      // "".
      held_.insert_or_assign(r.args.value("key", std::string()), reply);
    } else {
      reply.reject("Command " + r.command + " not found");
    }
    // Logged after the dispatch, so once a test sees the entry for "hold", the reply is already in
    // held_.
    log_.add("invoke", std::move(seen));
  });
  return s;
}

// Two helper threads share m, cv and the flags by reference, so both are joined before returning.
// The result is the shell's exit code: 0 after the driver ends, 99 if the watchdog fires first.
int ShellTest::run(shell::Shell& s, std::function<Status()> setup, std::function<void()> driver,
                   std::chrono::seconds limit) {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, limit, [&] { return ended; })) {
      s.post([&s] {
        ADD_FAILURE() << "the scenario did not end in time";
        s.exit(99);
      });
    }
  });
  bool setup_done = false;
  std::thread drive([&] {
    try {
      {
        std::unique_lock lock(m);
        // The scenario starts once setup has run (or the run has ended).
        cv.wait_for(lock, limit, [&] { return setup_done || ended; });
      }
      driver();
    } catch (const std::exception& e) {
      // An exception escaping the thread would terminate the process; caught here it becomes a
      // test failure, and the exit below is still posted.
      ADD_FAILURE() << "driver: " << e.what();
    }
    s.post([&s] { s.exit(0); });
  });
  int code = s.run([&]() -> Status {
    Status status = setup ? setup() : Status{};
    {
      // Set under the mutex so the driver cannot miss the change between checking its condition
      // and going to sleep.
      std::lock_guard lock(m);
      setup_done = true;
    }
    cv.notify_all();
    return status;
  });
  {
    std::lock_guard lock(m);
    // Wakes the watchdog early, and also the driver if setup never ran; otherwise the joins could
    // last the full limit.
    ended = true;
  }
  cv.notify_all();
  drive.join();
  watchdog.join();
  return code;
}

// Throws on timeout, which run() reports as a failure when this is called from the driver. Pass
// from to wait for a later load of a window that has already reported one.
json ShellTest::wait_loaded(const std::string& label, size_t from) {
  auto loaded = log_.wait_for(
      "report:loaded", [&](const json& j) { return j["window"] == label; }, 30s, from);
  if (!loaded) throw std::runtime_error("window " + label + " did not load; log:\n" + log_.dump());
  return *loaded;
}

shell::WindowConfig ShellTest::window(std::string label, std::string url, int width, int height) {
  shell::WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  // Reads c.label because label has been moved from; "main" gives "Shell test main".
  c.title = "Shell test " + c.label;
  c.width = width;
  c.height = height;
  return c;
}

}  // namespace norv::test
