#include "core/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "auth/account.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "base/json_out.hpp"
#include "base/time.hpp"
#include "install/browser.hpp"
#include "install/launch.hpp"
#include "install/pipeline.hpp"
#include "install/shelf.hpp"
#include "install/update.hpp"

namespace norv::core {

CliComponents production_components() {
  CliComponents c;
  c.sign_in = []() -> Result<std::optional<std::string>> {
    auto session = auth::sign_in([](std::string_view url) { return install::open_in_browser(url); });
    if (!session) return fail(session.error());
    return auth::id_token_email(session->id_token);
  };
  c.sign_out = [] { return auth::sign_out(); };
  c.whoami = []() -> Result<WhoAmI> {
    auto session = auth::session_ensure_fresh(auth::protected_session_store(), unix_now_secs(),
                                              auth::refresh_session_adapter);
    if (!session) return fail(session.error());
    auth::AuthStatus status = auth::auth_status(*session, unix_now_secs());
    return WhoAmI{status.email, status.client_id, status.id_token_fresh};
  };
  c.build_shelf = []() -> Result<ordered_json> {
    auto shelf = install::build_shelf(install::Services::production());
    if (!shelf) return fail(shelf.error());
    return install::to_ordered_json(*shelf);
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
