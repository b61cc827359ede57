/*
 * Turns the process's arguments into an exit code and binds the command-line verbs to the real
 * sign-in, install and desktop services. process_main collects the arguments and hands them to
 * run_app with the table from production_components. The table's desktop entry makes a shell,
 * fills a DesktopEffects and passes both to run_desktop. Those effects share one updater object,
 * and its callbacks use the same process-wide lifecycle that decides what happens when the last
 * window closes.
 */
#include "core/entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "auth/account.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "base/json_out.hpp"
#include "base/time.hpp"
#include "core/app_commands.hpp"
#include "core/desktop.hpp"
#include "core/lumeth_command.hpp"
#include "core/panic.hpp"
#include "core/production_shell.hpp"
#include "core/service_commands.hpp"
#include "install/browser.hpp"
#include "install/launch.hpp"
#include "install/pipeline.hpp"
#include "install/shelf.hpp"
#include "install/update.hpp"
#include "platform/process.hpp"
#include "platform/stream.hpp"
#include "updater/shell/updater_plugin.hpp"

namespace norv::core {

namespace {

// Starts this program again in the tray: its own executable with the single
// argument "--background", standard input from /dev/null, our output kept.
Status relaunch_in_background() {
  // An error returned here keeps the program running: the close decision exits after a relaunch
  // only if it succeeded, and otherwise clears its relaunching mark and reports the text.
  auto exe = platform::own_executable();
  if (!exe) return fail(exe.error());
  auto started = platform::spawn_detached({exe->string(), "--background"}, {}, true);
  if (!started) return fail(started.error());
  return {};
}

// The lifecycle slot stays empty on purpose of sharing: DesktopApp then falls back to
// process_lifecycle(), the object the updater's callbacks ask. With another one here, the updater
// would count the wrong busy operations.
DesktopEffects production_desktop_effects() {
  DesktopEffects fx;
  fx.page_assets = [] { return context::builtin_page_assets(); };
  fx.relaunch = relaunch_in_background;
  fx.open_in_browser = [](std::string_view url) { return install::open_in_browser(url); };
  // The self-updater: its scheme before the loop, its set-up once it runs,
  // and its flag `checking` for the close decision. The installer hand-off
  // waits for the busy operations of this process.
  auto updater = std::make_shared<shell::UpdaterPlugin>([] { return process_lifecycle()->busy_count(); },
                                                        [](bool refuse) { process_lifecycle()->refuse_busy(refuse); });
  // Called from the relaunch watcher's thread as well as the main one, every 5000 ms by default
  // while a check lasts. The captured pointer keeps the updater alive as long as any of these
  // slots.
  fx.kit_checking = [updater] { return updater->kit_checking(); };
  fx.register_updater = [updater](shell::Shell& s, const KitOptions& k) { updater->register_scheme(s, k); };
  fx.setup_updater = [updater](shell::Shell& s, const KitOptions& k, const context::AppContext& c) {
    return updater->setup(s, k, c);
  };
  fill_app_commands(fx.handlers, [] { return install::Services::production(); });
  // Every destroyed window and sign-out drop the assistant's work-app connection.
  fx.disconnect_work_apps = lumeth::disconnect_work_apps;
  fill_lumeth_command(fx.handlers, production_lumeth_services);
  // Must follow the assignment of disconnect_work_apps; any earlier, the account effects would be
  // given an empty function.
  fill_account_commands(fx.handlers, AccountEffects::production(fx.disconnect_work_apps));
  fill_service_commands(fx.handlers, [] { return hub::Services::production(); });
  // Bodies still running on the pool end with the process.
  fx.end_process = [](int code) {
    // _Exit runs no atexit handlers or static destructors, which pool threads might still depend
    // on, and need not flush, so buffered output is written out first.
    std::fflush(nullptr);
    std::_Exit(code);
  };
  return fx;
}

}  // namespace

// Filling the table does no work: each closure obtains its stores or services when it is called.
CliComponents production_components() {
  CliComponents c;
  c.sign_in = []() -> Result<std::optional<std::string>> {
    auto session = auth::sign_in(auth::protected_session_store(),
                                 [](std::string_view url) { return install::open_in_browser(url); },
                                 auth::production_sign_in_options());
    if (!session) return fail(session.error());
    return auth::id_token_email(session->id_token);
  };
  c.sign_out = [] { return auth::sign_out(); };
  c.whoami = []() -> Result<WhoAmI> {
    auto session = auth::session_ensure_fresh(auth::protected_session_store(), unix_now_secs(),
                                              auth::refresh_session_adapter);
    if (!session) return fail(session.error());
    // The clock is read again, so that freshness is judged after any time spent renewing the
    // session.
    auth::AuthStatus status = auth::auth_status(*session, unix_now_secs());
    return WhoAmI{status.email, status.client_id, status.id_token_fresh};
  };
  c.build_shelf = []() -> Result<JsonReport> {
    auto shelf = install::build_shelf(install::Services::production());
    if (!shelf) return fail(shelf.error());
    auto report = std::make_shared<install::ShelfReport>(std::move(*shelf));
    // The writer gives the report away as an rvalue, so a JsonReport is good for one writing; its
    // copies share the same report.
    return JsonReport([report](PrettyJsonWriter& out) { install::write_shelf_report(std::move(*report), out); });
  };
  c.install_app_cli = [](const std::string& slug, bool force) -> Result<ordered_json> {
    auto report = install::install_app_cli(slug, force, install::Services::production());
    if (!report) return fail(report.error());
    return install::to_ordered_json(*report);
  };
  c.update_app = [](const std::string& slug, bool reinstall, bool dry_run) -> Result<ordered_json> {
    auto outcome = install::update_app(slug, reinstall, dry_run, install::Services::production());
    if (!outcome) return fail(outcome.error());
    return install::to_ordered_json(*outcome);
  };
  c.launch_app = [](const std::string& slug, bool force) -> Result<std::string> {
    auto launched = install::launch_app(slug, force, install::Services::production());
    if (!launched) return fail(launched.error());
    return launched->path;
  };
  c.run_desktop = [](const std::vector<std::string>& args) -> int {
    auto shell = make_production_shell(args);
    // Two failures meet here: an error with its own text, and a success holding a null pointer,
    // which has no error to read.
    if (!shell || !*shell) {
      std::fprintf(stderr, "the desktop window cannot open: %s; use --help for the command-line verbs\n",
                   shell ? "its shell did not start" : shell.error().c_str());
      return 2;
    }
    return run_desktop(**shell, production_desktop_effects(), args);
  };
  return c;
}

int process_main(int argc, char** argv) {
  platform::guard_standard_descriptors();
  try {
    std::vector<std::string> args;
    // Starts at 1 to skip the program name: argc 2 with "--background" gives one argument, the one
    // setup_app looks for.
    for (int i = 1; i < argc; ++i) args.push_back(to_valid_utf8(argv[i]));
    return run_app(args, production_components(), stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", panic_line(e.what()).c_str());
  } catch (...) {
    std::fprintf(stderr, "%s\n", panic_line(std::nullopt).c_str());
  }
  // Reached only from the handlers above, since the try block returns; run_desktop uses the same
  // code when the context cannot be built.
  return 101;
}

}  // namespace norv::core
