#include "core/entry.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>

#include "auth/account.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "base/json_out.hpp"
#include "base/time.hpp"
#include "platform/browser.hpp"

namespace norv::core {

namespace {

// Only web addresses reach the system's handler.
Status open_sign_in_page(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail("refusing to open a non-http(s) URL");
  return platform::open_with_system(url);
}

}  // namespace

CliComponents production_components() {
  CliComponents c;
  c.sign_in = []() -> Result<std::optional<std::string>> {
    auto session = auth::sign_in(open_sign_in_page);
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
