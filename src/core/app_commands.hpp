#pragma once
// The bodies of the page's app and account commands, over the catalogue,
// the installed-apps code and the Norv ID session.
#include <cstdint>
#include <functional>

#include "auth/account.hpp"
#include "auth/session.hpp"
#include "core/commands.hpp"
#include "install/services.hpp"

namespace norv::core {

// Gives the services a command body works with; asked afresh on every call
// so that each call sees the environment as it is then.
using ServicesSource = std::function<install::Services()>;

// Fills shelf_load, preflight_cmd, app_exists, install_cmd, launch_cmd and
// update_cmd. The busy guard of install and update is the surface's.
void fill_app_commands(CommandHandlers& handlers, ServicesSource services);

struct AccountEffects {
  const auth::SessionStore* store = nullptr;  // the protected store in production
  auth::SessionRefresher refresh;
  // Signs in through the browser and stores the new session.
  std::function<Result<auth::Session>()> sign_in;
  std::function<Status()> sign_out;
  // Drops the assistant's work-app connection; empty: there is none.
  std::function<void()> disconnect_work_apps;
  std::function<uint64_t()> now;

  // The protected store, the Norv ID refresh and sign-in, the system browser.
  static AccountEffects production(std::function<void()> disconnect_work_apps);
};

// Fills auth_status_cmd, sign_in_cmd and sign_out_cmd. The busy guard of
// sign-in is the surface's.
void fill_account_commands(CommandHandlers& handlers, AccountEffects effects);

}  // namespace norv::core
