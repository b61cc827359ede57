#pragma once
// Runs the desktop road headless on the recording shell.
#include <atomic>
#include <cstdio>
#include <string>

#include "core/desktop.hpp"
#include "support/fake_shell.hpp"
#include "support/stream_capture.hpp"

namespace norv::core::test {

using namespace std::chrono_literals;

// Captures what the road writes to standard error.
using ErrCapture = norv::test::StreamCapture;

// The updater's flag as the Kit lookup reports it.
enum class Kit { none, idle, checking };

struct Desktop {
  shell::FakeShell shell;
  DesktopEffects fx;
  ErrCapture err;
  std::shared_ptr<Lifecycle> lifecycle = std::make_shared<Lifecycle>(Lifecycle::Options{.watch_interval = 2ms});
  std::atomic<int> relaunches{0};
  std::optional<std::string> relaunch_error;  // set before the run
  std::atomic<Kit> kit{Kit::none};
  std::atomic<int> kit_looks{0};
  std::atomic<int> disconnects{0};
  std::vector<std::string> opened;

  Desktop() {
    fx.lifecycle = lifecycle;
    fx.err = err.get();
    fx.relaunch = [this]() -> Status {
      ++relaunches;
      if (relaunch_error) return fail(*relaunch_error);
      return {};
    };
    fx.kit_checking = [this]() -> std::optional<bool> {
      ++kit_looks;
      switch (kit.load()) {
        case Kit::none: return std::nullopt;
        case Kit::idle: return false;
        case Kit::checking: return true;
      }
      return std::nullopt;
    };
    fx.disconnect_work_apps = [this] { ++disconnects; };
    fx.open_in_browser = [this](std::string_view url) -> Status {
      opened.emplace_back(url);
      return {};
    };
  }

  int run(std::vector<std::string> args, std::function<void(shell::FakeShell&)> script = {}) {
    shell.script = std::move(script);
    return run_desktop(shell, fx, args);
  }

  // The scripts evaluated so far, as "window: script".
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& s : shell.scripts) out.push_back(s.window + ": " + s.script);
    return out;
  }
};

}  // namespace norv::core::test
