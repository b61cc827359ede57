/*
 * Connects the updater to the running shell. register_scheme comes first and answers through a
 * slot that may still be empty; setup then gathers settings, effects and services and passes them
 * with that same slot to setup_updater. The host, the dialogs and the end_process effect keep a
 * reference to the shell, so the shell must outlive them.
 */
#include "updater/shell/updater_plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/browser.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "updater/kit/login.hpp"
#include "updater/shell/updater_dialogs.hpp"
#include "updater/shell/updater_host.hpp"
#include "updater/update/facility.hpp"
#include "updater/update/install.hpp"

namespace norv::shell {

namespace fs = std::filesystem;

namespace {

// Reports a failed start as an error, on which the host's restart keeps this process running.
Status relaunch_self() {
  auto exe = platform::own_executable();
  if (!exe) return fail(exe.error());
  auto started = platform::spawn_detached({exe->string()}, {}, true);
  if (!started) return fail(started.error());
  return {};
}

}  // namespace

void UpdaterPlugin::register_scheme(Shell& shell, const updater::KitOptions& options) {
  // The handler shares the slot itself and looks up the Kit at each request, so it can be
  // registered before there is one and does not depend on the plugin object's lifetime.
  auto slot = slot_;
  shell.register_scheme(options.scheme, [slot](const SchemeRequest& r) { return serve_kit_scheme(*slot, r); });
}

Status UpdaterPlugin::setup(Shell& shell, updater::KitOptions options, const context::AppContext& context) {
  std::optional<fs::path> local = platform::local_app_data();
  std::optional<fs::path> app_folder;
  if (local) app_folder = *local / context.identifier;

  updater::ReleaseSettings settings;
  settings.endpoints = context.plugins.updater_endpoints;
  settings.pubkey = context.plugins.updater_pubkey;
  settings.install_mode = context.plugins.updater_install_mode;
  settings.current_version = context.version;
  settings.target = platform::this_update_target();
  // Without a per-user folder there is nowhere to keep a package: none is fetched.
  if (app_folder) settings.download_dir = *app_folder / "updates";
  if (const char* root = std::getenv("SYSTEMROOT"); root && *root) settings.system_root = root;

  updater::ReleaseEffects effects;
  effects.launcher = updater::process_installer_launcher();
  effects.busy_count = busy_count_;
  effects.refuse_busy = refuse_busy_;
  // Does nothing while the slot holds no Kit.
  effects.waiting = [slot = slot_](uint64_t busy) {
    if (auto kit = slot->get()) updater::show_busy_wait(*kit, busy);
  };
  // Must run off the main thread: the ten-second sleep would otherwise block the very loop that
  // has to carry out the posted exit. If the process is still there afterwards, the output streams
  // are flushed by hand, because _Exit does not flush them, and the process ends with the same
  // code.
  effects.end_process = [&shell](int code) {
    // The shell runs its clean-up at the end of the loop; a loop that does
    // not end in time is left behind.
    (void)shell.post([&shell, code] { shell.exit(code); });
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::fflush(nullptr);
    std::_Exit(code);
  };

  updater::KitServices services;
  services.host = make_shell_updater_host(shell, UpdaterHostOptions{{}, relaunch_self});
  services.dialogs = make_gtk_updater_dialogs([&shell](std::function<void()> work) { return shell.post(std::move(work)); });
  services.facility = std::make_shared<updater::ReleaseFacility>(std::move(settings), std::move(effects));
  // Left unset without a per-user folder; the diagnostics then say "unavailable" and opening the
  // logs does nothing.
  if (app_folder) services.logs_folder = *app_folder / "logs";
  // The folder is ours, not an outside address: the system's handler shows it.
  services.open_folder = [](const fs::path& folder) { (void)platform::open_with_system(folder.string()); };
  // Has to come before the services are moved into setup_updater below.
  updater::wire_open_at_login(services, context.identifier, context.product_name, platform::own_executable);

  updater::AppInfo app{context.product_name, context.version, context.identifier, context.plugins.updater_endpoints};
  return updater::setup_updater(*slot_, std::move(options), std::move(app), std::move(services),
                                updater::resolve_prefs_path(context.identifier));
}

}  // namespace norv::shell
