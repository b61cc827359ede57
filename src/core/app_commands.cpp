/*
 * Turns the catalogue, install and auth code into the command bodies the page calls. Each of the
 * two fill functions moves what it was given into one shared, constant object, and its lambdas
 * capture that by value, so they stay valid after the fill function returns and can be copied
 * freely. App commands call the source for new services on every run, while the account commands
 * share one set of effects. Error texts travel back to the caller as the failed answer.
 */
#include "core/app_commands.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "auth/sign_in.hpp"
#include "base/time.hpp"
#include "catalog/live.hpp"
#include "catalog/load.hpp"
#include "catalog/lookup.hpp"
#include "install/browser.hpp"
#include "install/launch.hpp"
#include "install/pipeline.hpp"
#include "install/root.hpp"
#include "install/shelf.hpp"
#include "install/update.hpp"

namespace norv::core {

namespace {

// Passes an error text on unchanged and turns a success into JSON. T needs a to_ordered_json
// overload in install.
template <class T>
Answer as_answer(const Result<T>& value) {
  if (!value) return fail(value.error());
  return install::to_ordered_json(*value);
}

// The steps run from catalogue to entry, build, install root and disk space, and the first failure
// ends the call with its own text. Free space is therefore measured only once there is both a
// build and a folder to put it in.
Answer preflight(const install::Services& services, const std::string& slug) {
  auto live = catalog::live_catalog_load(services.catalog);
  if (!live) return fail(live.error());
  auto entry = catalog::find_entry(live->catalog.entries, slug);
  if (!entry) return fail(entry.error());
  const catalog::Target* target = nullptr;
  if (entry->targets) {
    // The first Windows build in the list wins. target stays null both when the entry has no list
    // and when no build in it matches.
    auto it = std::find_if(entry->targets->begin(), entry->targets->end(), catalog::is_windows_target);
    if (it != entry->targets->end()) target = &*it;
  }
  if (!target) return fail(fmt::format("{} has no build for {}", entry->name, "this PC"));
  const auto root = services.install_root();
  if (root.empty()) return fail(std::string(install::no_install_root_text));
  return as_answer(install::check_free_space(*target, root, catalog::feed_agent(services.catalog), services.free_space));
}

Answer app_exists(const install::Services& services, const std::string& slug) {
  // The catalogue alone: no live feed is fetched for this question.
  auto loaded = catalog::catalog_load(services.catalog);
  if (!loaded) return fail(loaded.error());
  auto entry = catalog::find_entry(loaded->catalog.entries, slug);
  if (!entry) return fail(entry.error());
  auto apps = install::scan_installed(services);
  auto ids = install::bundle_id_table();
  // Only whether a match exists is answered. A slug the catalogue lacks has already failed above,
  // so false means known but not installed.
  return ordered_json(install::match_installed(*entry, apps, ids).has_value());
}

}  // namespace

void fill_app_commands(CommandHandlers& h, ServicesSource services) {
  auto source = std::make_shared<const ServicesSource>(std::move(services));
  h.shelf_load = [source](bool /*refresh: every load is fresh*/) -> Answer {
    return as_answer(install::build_shelf((*source)()));
  };
  h.preflight_cmd = [source](const std::string& slug) { return preflight((*source)(), slug); };
  h.app_exists = [source](const std::string& slug) { return app_exists((*source)(), slug); };
  h.install_cmd = [source](const EventSink& events, const std::string& slug, bool overwrite) -> Answer {
    // emit refers to events instead of copying it, so it must not be called once this body has
    // returned. With an empty sink the progress is dropped and the install goes on.
    auto emit = [&events](const json& payload) {
      if (events) events("install-progress", payload);
    };
    return as_answer(install::install_app(slug, overwrite, (*source)(), emit));
  };
  h.launch_cmd = [source](const std::string& slug, bool force) -> Answer {
    return as_answer(install::launch_app(slug, force, (*source)()));
  };
  h.update_cmd = [source](const std::string& slug, bool reinstall) -> Answer {
    return as_answer(install::update_app(slug, reinstall, /*dry_run=*/false, (*source)()));
  };
}

AccountEffects AccountEffects::production(std::function<void()> disconnect_work_apps) {
  AccountEffects fx;
  fx.store = &auth::protected_session_store();
  fx.refresh = auth::refresh_session_adapter;
  fx.sign_in = [] {
    return auth::sign_in(auth::protected_session_store(),
                         [](std::string_view url) { return install::open_in_browser(url); },
                         auth::production_sign_in_options());
  };
  fx.sign_out = [] { return auth::sign_out(); };
  fx.disconnect_work_apps = std::move(disconnect_work_apps);
  fx.now = [] { return unix_now_secs(); };
  return fx;
}

// store is dereferenced and now, sign_in and sign_out are called without a check, so they must be
// set. Only disconnect_work_apps may be empty.
void fill_account_commands(CommandHandlers& h, AccountEffects effects) {
  auto fx = std::make_shared<const AccountEffects>(std::move(effects));
  h.auth_status_cmd = [fx]() -> Answer {
    // Read once, so the refresh and the reported status are judged against the same moment.
    const uint64_t now = fx->now();
    auto fresh = auth::session_ensure_fresh(*fx->store, now, fx->refresh);
    if (fresh) return auth::auth_status_json(auth::auth_status(*fresh, now));
    // Whatever went wrong, the stored session as it stands still says who is signed in.
    auto stored = fx->store->load();
    // A store that cannot be loaded counts as no session, so this command answers with a status
    // even then and has no failing path.
    std::optional<auth::Session> session = stored ? *stored : std::nullopt;
    return auth::auth_status_json(auth::auth_status(session, now));
  };
  h.sign_in_cmd = [fx]() -> Answer {
    auto session = fx->sign_in();
    if (!session) return fail(session.error());
    // The time 0: a new id token counts as fresh.
    return auth::auth_status_json(auth::auth_status(*session, 0));
  };
  h.sign_out_cmd = [fx]() -> Answer {
    // The work apps go first, so they are already disconnected if sign_out then fails.
    if (fx->disconnect_work_apps) fx->disconnect_work_apps();
    if (auto out = fx->sign_out(); !out) return fail(out.error());
    return auth::auth_status_json(auth::auth_status(std::nullopt, 0));
  };
}

}  // namespace norv::core
