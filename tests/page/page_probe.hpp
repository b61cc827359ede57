#pragma once
// Driving the real page in the real window from a test: the page reports what
// it showed through a probe slot (lumeth_cmd with the action "probe"), the
// test waits for each report by kind, and a driver thread posts scripts to
// the GTK shell until the page is ready, runs the test's script, takes a
// screenshot and ends the loop.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/page_assets.hpp"
#include "core/app_commands.hpp"
#include "core/commands.hpp"
#include "core/desktop.hpp"
#include "install/services.hpp"
#include "platform/process.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/shell.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#ifndef SHOT_DIR
#error "SHOT_DIR must name the folder for screenshots"
#endif

namespace norv::test {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The shelf's catalogue: text written to dir/catalog.json and named by
// NORV_LIBRARY_CATALOG, with the live catalogue off, while this lives.
class CatalogueFile {
 public:
  CatalogueFile(const TempDir& dir, const std::string& text)
      : catalog_("NORV_LIBRARY_CATALOG", dir.write("catalog.json", text).string()), no_live_("NORV_LIBRARY_NO_LIVE", "1") {}

 private:
  ScopedEnv catalog_;
  ScopedEnv no_live_;
};

// The desktop road's effects for a window test: the built-in page, no
// browser and no relaunch, the app commands on the production install
// services with no folders scanned for apps; adjust changes those services.
inline core::DesktopEffects page_effects(std::function<void(install::Services&)> adjust = {}) {
  core::DesktopEffects fx;
  fx.page_assets = [] { return context::builtin_page_assets(); };
  fx.open_in_browser = [](std::string_view) -> Status { return {}; };
  fx.relaunch = []() -> Status { return {}; };
  core::fill_app_commands(fx.handlers, [adjust = std::move(adjust)] {
    auto s = install::Services::production();
    s.scan_roots = [] { return std::vector<std::filesystem::path>{}; };
    if (adjust) adjust(s);
    return s;
  });
  return fx;
}

// What the page sends through the probe slot, in order.
class Reports {
 public:
  void add(nlohmann::json value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    changed_.notify_all();
  }
  // The last report of kind, waiting up to limit for one; a helper's
  // failure ends the wait at once.
  std::optional<nlohmann::json> wait(const std::string& kind, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& item : items_) {
        if (item.value("kind", "") == kind) found = item;
      }
      return found.has_value() || !failure_.empty();
    });
    return found;
  }

  // A helper of the test (the test browser, a peer, the loop itself) has
  // failed: the run stops here, with why. The first failure is kept.
  void fail(const std::string& why) {
    {
      std::lock_guard lock(mutex_);
      if (failure_.empty()) failure_ = why;
    }
    changed_.notify_all();
  }
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // The step the page last said it was at, "" before any.
  std::string last_step() {
    std::lock_guard lock(mutex_);
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (it->value("kind", "") == "step") return it->value("at", "");
    }
    return {};
  }

  // lumeth_cmd that takes the probe's reports and hands every other action
  // to real (none: answers null).
  // Every report so far, one a line, for a failure message.
  std::string dump() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& item : items_) out += item.dump() + "\n";
    return out;
  }

  using LumethCmd = decltype(core::CommandHandlers::lumeth_cmd);
  LumethCmd probe_slot(LumethCmd real = {}) {
    return [this, real = std::move(real)](const std::string& action, const std::string& input,
                                          const std::string& owner) -> core::Answer {
      if (action == "probe") {
        add(nlohmann::json::parse(input, nullptr, false));
        return ordered_json(nullptr);
      }
      if (real) return real(action, input, owner);
      return ordered_json(nullptr);
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> items_;
  std::string failure_;
};

// The page side of the probe, for the test's scripts: send(o) reports o,
// until(test, ms) polls test every 20 ms and answers its first truthy value
// (or the last falsy one once ms have passed). A script that sends
// {kind: 'step', at: ...} as it goes shows where it stalled.
inline constexpr const char* probe_prelude = R"JS(
  const send = (o) => window.__NORV__.invoke('lumeth_cmd', { action: 'probe', input: JSON.stringify(o), owner: '' });
  const until = (test, ms) => new Promise((resolve) => {
    const start = Date.now();
    (function poll() {
      let v;
      try { v = test(); } catch (e) { v = undefined; }
      if (v || Date.now() - start > ms) resolve(v); else setTimeout(poll, 20);
    })();
  });
)JS";

// A script that runs body after the probe's prelude, in an async function.
inline std::string probe_script(std::string_view body) {
  return std::string("(async function () {") + probe_prelude + std::string(body) + "})();";
}

// What the page shows when a run stops without its report: where it is,
// the step its script published in window.PROBE_OUT (if it did) and the
// main text.
inline constexpr const char* page_state_script = R"JS(
  send({ kind: 'alive', at: location.href, out: window.PROBE_OUT || null,
         shown: (document.getElementById('grid') || document.body).textContent.replace(/\s+/g, ' ').slice(0, 1500) });
)JS";

struct PageRun {
  int code = -1;                        // what the desktop road returned
  std::optional<nlohmann::json> report;  // the page's report of kind
  std::string failure;                   // why the run failed, with where it stood; empty when it did not
};

// Runs on a thread beside the shell's loop: until the JS condition ready_when
// holds (at most ready_limit), the page reports "ready"; then script runs,
// and this waits up to limit (and 200 s in all) for a report of kind,
// screenshots the main window into shot (when import is there) and exits
// the loop. A helper's failure (Reports::fail) ends either wait at once.
// Fills run.report, and run.failure when the page's report is missing or
// carries an error.
inline void drive_shell(shell::Shell& s, const std::string& ready_when, const std::string& script, Reports& reports,
                        const std::string& kind, std::chrono::seconds ready_limit, std::chrono::seconds limit,
                        const std::string& shot, PageRun& run) {
  using namespace std::chrono_literals;
  // With the look at the page and the screenshot after it, under ctest's
  // 300 s: the run tells first.
  const auto whole = 200s;
  const auto start = std::chrono::steady_clock::now();
  const std::string ready_script = probe_script("if (" + ready_when + ") send({ kind: 'ready' });");
  while (!reports.wait("ready", 0s) && reports.failure().empty() &&
         std::chrono::steady_clock::now() - start < ready_limit) {
    s.post([&s, ready_script] { (void)s.eval_script("main", ready_script); });
    (void)reports.wait("ready", 1s);
  }
  std::string why;
  if (!reports.wait("ready", 0s)) {
    why = reports.failure().empty() ? "the page was not ready within " + std::to_string(ready_limit.count()) + " s"
                                    : reports.failure();
  } else {
    s.post([&s, script] { (void)s.eval_script("main", script); });
    // The whole run, the ready wait included, stays within whole.
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    limit = std::min(limit, whole - spent);
    run.report = reports.wait(kind, limit);
    if (!reports.failure().empty()) {
      why = reports.failure();
    } else if (!run.report) {
      why = "the page sent no report within " + std::to_string(limit.count()) + " s";
    } else if (run.report->contains("error")) {
      why = "the page's script failed: " + run.report->value("error", "");
    }
  }
  if (!why.empty()) {
    const std::string step = reports.last_step();
    run.failure = "the page's run of '" + kind + "' failed" + (step.empty() ? "" : " at its step '" + step + "'") +
                  ": " + why + "\n";
    // Whether the page still answers, and what it shows.
    if (s.post([&s] { (void)s.eval_script("main", probe_script(page_state_script)); })) {
      auto state = reports.wait("alive", 0s);
      for (int i = 0; i < 10 && !state; ++i) {
        std::this_thread::sleep_for(1s);
        state = reports.wait("alive", 0s);
      }
      run.failure += state ? "the page shows: " + state->dump() + "\n" : "the page did not answer within 10 s\n";
    }
    run.failure += "what it sent:\n" + reports.dump();
  }
  auto ids = platform::run_process({"xdotool", "search", "--onlyvisible", "--name", "^Norv Suite$"}, {.timeout = 15s});
  std::string window_id;
  if (ids && ids->success()) window_id = ids->out.substr(0, ids->out.find('\n'));
  if (!window_id.empty() && !find_program("import").empty()) {
    (void)platform::run_process({"import", "-window", window_id, shot}, {.timeout = 15s});
  }
  s.post([&s] { s.exit(0); });
}

// The desktop road with fx on a GTK shell of its own (its folders in dir),
// driven as drive_shell says, body run as a probe_script. fx's lumeth_cmd
// must be a probe slot. A failed run ends the program as the production
// build does once its loop ends: the failure is printed and the process
// exits, so no command body still running (a sign-in waiting for its
// browser) holds the test for minutes.
inline PageRun run_page(core::DesktopEffects fx, const std::filesystem::path& dir, const std::string& app_id,
                        const std::string& ready_when, const std::string& body, Reports& reports,
                        const std::string& kind, std::chrono::seconds limit, const std::string& shot,
                        std::function<std::string()> helpers = {}) {
  using namespace std::chrono_literals;
  shell::GtkShellOptions options;
  options.runtime_dir = dir / "run";
  options.web_data_dir = dir / "web";
  options.first_instance_wait = 0ms;
  options.open_external = [](std::string_view) -> Status { return {}; };
  auto s = shell::make_gtk_shell(std::move(options));
  s->set_identity({app_id, "Norv Suite", {}});
  PageRun run;
  // The page gets ready well within this on a first run on a busy machine.
  const auto ready_limit = 90s;
  std::thread driver([&] { drive_shell(*s, ready_when, probe_script(body), reports, kind, ready_limit, limit, shot, run); });
  fx.end_process = [&](int code) {
    // A loop that ended before the driver had its answer stops the driver.
    reports.fail("the window's loop ended with code " + std::to_string(code) + " before the page's report");
    driver.join();
    if (run.failure.empty()) return;
    std::string text = run.failure;
    // What the helpers say of themselves, unless that is the failure above.
    if (const std::string more = helpers ? helpers() : ""; text.find(more) == std::string::npos) text += more;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "%s\n[  FAILED  ] %s.%s (the run ended here, its bodies with it)\n", text.c_str(),
                 test ? test->test_suite_name() : "?", test ? test->name() : "?");
    std::fflush(nullptr);
    std::_Exit(1);
  };
  run.code = core::run_desktop(*s, std::move(fx), {});
  if (driver.joinable()) driver.join();
  return run;
}

}  // namespace norv::test
