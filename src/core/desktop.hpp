#pragma once
// The desktop road: the shell with its hooks, the tray, the window main, the
// page's commands and the relaunch into the tray.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "context/app_context.hpp"
#include "core/commands.hpp"
#include "core/lifecycle.hpp"
#include "core/worker_pool.hpp"
#include "platform/shell/shell.hpp"
#include "updater/kit/options.hpp"

namespace norv::core {

// The self-updater's options; the defaults are the values start-up uses.
using KitOptions = updater::KitOptions;

inline constexpr std::string_view main_shortcut = "Alt+Shift+Space";
inline constexpr std::string_view tray_id = "main-tray";
inline constexpr std::string_view open_assistant_script = "window.Lumeth?.open()";

// Everything the desktop road does to the world besides the shell. Empty
// slots are components this build does not have.
struct DesktopEffects {
  // The page set; none: an empty table.
  std::function<context::PageAssetTable()> page_assets;
  std::function<Result<context::AppContext>(context::PageAssetTable)> build_context = [](context::PageAssetTable a) {
    return context::build_app_context_on_thread(a);
  };
  std::function<Status(std::string_view url)> open_in_browser;
  // Starts this program again with "--background", not waited for.
  std::function<Status()> relaunch;
  // The Kit lookup: the updater's flag `checking`, none when no Kit is
  // managed. Called from any thread.
  std::function<std::optional<bool>()> kit_checking;
  // Registers the shell's update plugin and the self-updater with the options.
  std::function<void(shell::Shell&, const KitOptions&)> register_updater;
  // The self-updater's set-up step: once the loop runs, before setup_app;
  // its error fails the start.
  std::function<Status(shell::Shell&, const KitOptions&, const context::AppContext&)> setup_updater;
  // Drops the assistant's work-app connection.
  std::function<void()> disconnect_work_apps;
  CommandHandlers handlers;
  // Ends the process once the loop has ended; empty: run_desktop returns.
  std::function<void(int code)> end_process;
  // The lifecycle to use; none: the process's own.
  std::shared_ptr<Lifecycle> lifecycle;
  WorkerPool::Options pool;
  std::FILE* err = stderr;
};

// Builds and runs the desktop application on the calling (main) thread and
// returns the exit code. args are the process's arguments after its name.
int run_desktop(shell::Shell& shell, DesktopEffects effects, const std::vector<std::string>& args);

// Lower-cases the scheme of an absolute URL and percent-encodes what a URL
// parser would; none when text is not an absolute URL.
std::optional<std::string> normalize_url(std::string_view text);

}  // namespace norv::core
