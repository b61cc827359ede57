#pragma once
// Driving the real page in the real window from a test: the page reports what
// it showed through a probe slot (lumeth_cmd with the action "probe"), the
// test waits for each report by kind, and a driver thread posts scripts to
// the GTK shell until the page is ready, runs the test's script, takes a
// screenshot and ends the loop.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  std::optional<nlohmann::json> wait(const std::string& kind, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& item : items_) {
        if (item.value("kind", "") == kind) found = item;
      }
      return found.has_value();
    });
    return found;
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

// Runs on a thread beside the shell's loop: until the JS condition ready_when
// holds, the page reports "ready"; then script runs, and this waits up to
// limit for a report of kind, screenshots the main window into shot (when
// import is there) and exits the loop. Answers the report, none when the
// page never sent it.
inline std::optional<nlohmann::json> drive_shell(shell::Shell& s, const std::string& ready_when,
                                                const std::string& script, Reports& reports, const std::string& kind,
                                                std::chrono::seconds limit, const std::string& shot) {
  using namespace std::chrono_literals;
  const std::string ready_script = probe_script("if (" + ready_when + ") send({ kind: 'ready' });");
  std::optional<nlohmann::json> result;
  for (int i = 0; i < 300 && !reports.wait("ready", 0s); ++i) {
    s.post([&s, ready_script] { (void)s.eval_script("main", ready_script); });
    (void)reports.wait("ready", 1s);
  }
  if (reports.wait("ready", 0s)) {
    s.post([&s, script] { (void)s.eval_script("main", script); });
    result = reports.wait(kind, limit);
    if (!result) {
      // Whether the page still answers at all, for the failure message.
      s.post([&s] { (void)s.eval_script("main", probe_script("send({ kind: 'alive', at: location.href });")); });
      (void)reports.wait("alive", 10s);
    }
  }
  auto ids = platform::run_process({"xdotool", "search", "--onlyvisible", "--name", "^Norv Suite$"}, {.timeout = 30s});
  std::string window_id;
  if (ids && ids->success()) window_id = ids->out.substr(0, ids->out.find('\n'));
  if (!window_id.empty() && !find_program("import").empty()) {
    (void)platform::run_process({"import", "-window", window_id, shot}, {.timeout = 30s});
  }
  s.post([&s] { s.exit(0); });
  return result;
}

struct PageRun {
  int code = -1;                        // what the desktop road returned
  std::optional<nlohmann::json> report;  // the page's report of kind
};

// The desktop road with fx on a GTK shell of its own (its folders in dir),
// driven as drive_shell says, body run as a probe_script. fx's lumeth_cmd
// must be a probe slot.
inline PageRun run_page(core::DesktopEffects fx, const std::filesystem::path& dir, const std::string& app_id,
                        const std::string& ready_when, const std::string& body, Reports& reports,
                        const std::string& kind, std::chrono::seconds limit, const std::string& shot) {
  using namespace std::chrono_literals;
  shell::GtkShellOptions options;
  options.runtime_dir = dir / "run";
  options.web_data_dir = dir / "web";
  options.first_instance_wait = 0ms;
  options.open_external = [](std::string_view) -> Status { return {}; };
  auto s = shell::make_gtk_shell(std::move(options));
  s->set_identity({app_id, "Norv Suite", {}});
  PageRun run;
  std::thread driver([&] {
    run.report = drive_shell(*s, ready_when, probe_script(body), reports, kind, limit, shot);
  });
  run.code = core::run_desktop(*s, std::move(fx), {});
  driver.join();
  return run;
}

}  // namespace norv::test
