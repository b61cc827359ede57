#include "core/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/json_out.hpp"
#include "core/desktop.hpp"
#include "core/production_shell.hpp"
#include "platform/process.hpp"

namespace norv::core {

namespace {

// Starts this program again in the tray: its own executable with the single
// argument "--background", standard input from /dev/null, our output kept.
Status relaunch_in_background() {
  auto exe = platform::own_executable();
  if (!exe) return fail(exe.error());
  auto started = platform::spawn_detached({exe->string(), "--background"}, {}, true);
  if (!started) return fail(started.error());
  return {};
}

DesktopEffects production_desktop_effects() {
  DesktopEffects fx;
  fx.page_assets = [] { return context::builtin_page_assets(); };
  fx.relaunch = relaunch_in_background;
  // No self-updater in this build: no Kit is ever managed, and nothing
  // registers its plugin or scheme.
  fx.kit_checking = [] { return std::optional<bool>(); };
  // Bodies still running on the pool end with the process.
  fx.end_process = [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
  return fx;
}

}  // namespace

CliComponents production_components() {
  CliComponents c;
  c.run_desktop = [](const std::vector<std::string>& args) -> int {
    auto shell = make_production_shell();
    if (!shell) {
      std::fputs("the desktop window is not part of this build yet; use --help for the command-line verbs\n", stderr);
      return 2;
    }
    return run_desktop(*shell, production_desktop_effects(), args);
  };
  return c;
}

int process_main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));
    return run_app(args, production_components(), stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'main' panicked: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "thread 'main' panicked\n");
  }
  return 101;
}

}  // namespace norv::core
