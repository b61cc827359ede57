/*
 * Decides what should happen to an installed app and carries that out. update_app loads the live
 * catalogue, clears leftovers, then gathers facts from the scan, the running check and the
 * receipts. plan_update turns those facts into one action with a reason, and update_app then opens
 * the app, reinstalls it, does nothing or reports an error. A dry run returns the plan alone and
 * also skips the clearing.
 */
#include "install/update.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "catalog/lookup.hpp"
#include "install/launch.hpp"

namespace norv::install {

namespace {
}  // namespace

std::string_view update_action_text(UpdateAction a) {
  switch (a) {
    case UpdateAction::none: return "none";
    case UpdateAction::install: return "install";
    case UpdateAction::open: return "open";
    case UpdateAction::reinstall: return "reinstall";
  }
  // Reached only by a value outside the enum. Having no default lets a compiler warn when a new
  // action lacks its case.
  return "none";
}

ordered_json to_ordered_json(const UpdatePlan& p) {
  ordered_json j;
  j["slug"] = p.slug;
  j["channel"] = p.channel;
  j["installed_version"] = text_or_null(p.installed_version);
  j["installed_path"] = text_or_null(p.installed_path);
  j["latest_version"] = text_or_null(p.latest_version);
  j["version_source"] = p.version_source;
  j["update_available"] = p.update_available;
  j["running"] = p.running;
  j["action"] = std::string(update_action_text(p.action));
  j["reason"] = p.reason;
  return j;
}

ordered_json to_ordered_json(const UpdateOutcome& o) {
  ordered_json j;
  j["plan"] = to_ordered_json(o.plan);
  j["performed"] = o.performed;
  j["opened"] = text_or_null(o.opened);
  j["install"] = o.install ? to_ordered_json(*o.install) : ordered_json(nullptr);
  return j;
}

// The first matching branch decides, so their order is the policy. Take an available update in the
// "library" channel: a running app gives none, a closed one gives reinstall.
UpdatePlan plan_update(const catalog::Entry& e, const UpdateFacts& f, bool reinstall) {
  UpdatePlan p;
  p.slug = e.id;
  p.channel = catalog::is_self_updating(e) ? "self" : "library";
  p.latest_version = e.release ? e.release->version : std::nullopt;
  // A live feed without a version still counts as "catalog".
  p.version_source = f.live && p.latest_version ? "live" : "catalog";
  if (f.match) {
    p.installed_version = f.match->app.version;
    p.installed_path = f.match->app.path;
    p.running = f.running;
    // With either version unknown, update_available is left unset and the last branches decide. A
    // latest version also proves that e.release is set, so its build can be read.
    if (p.latest_version && p.installed_version) {
      p.update_available = update_available(*p.latest_version, e.release->build, *p.installed_version,
                                            f.match->app.build, f.receipt)
                               .available;
    }
  }
  // The question marks serve only the reason texts; the plan keeps the missing values as they are.
  const std::string latest = p.latest_version.value_or("?");
  const std::string installed = p.installed_version.value_or("?");
  auto decide = [&](UpdateAction a, std::string reason) {
    p.action = a;
    p.reason = std::move(reason);
  };
  const bool has_mac = e.targets && std::any_of(e.targets->begin(), e.targets->end(), catalog::is_mac_target);
  if (!f.match && has_mac) {
    decide(UpdateAction::install, "not installed on this Mac — install it from the feed");
  } else if (!f.match) {
    // Tested before the running check, so a self-updating app is opened even while it runs. An
    // explicit reinstall passes over this branch.
    decide(UpdateAction::none, "no macOS build to install");
  } else if (!reinstall && p.update_available && p.channel == "self") {
    decide(UpdateAction::open,
           fmt::format("{} updates itself — opening it lets its own signed updater install {}", e.name, latest));
  } else if ((reinstall || p.update_available) && p.running) {
    decide(UpdateAction::none, fmt::format("{} is running — quit it before the Library replaces it", e.name));
  } else if (p.update_available) {
    decide(UpdateAction::reinstall, fmt::format("reinstall {} from the feed over {}", latest, installed));
  } else if (reinstall) {
    decide(UpdateAction::reinstall, "reinstall the current feed build over the installed copy (asked for)");
  } else if (p.installed_version && p.latest_version) {
    decide(UpdateAction::none, fmt::format("up to date ({}; feed has {})", *p.installed_version, *p.latest_version));
  } else {
    decide(UpdateAction::none, "no version to compare — nothing to do");
  }
  return p;
}

Result<UpdateOutcome> update_app(const std::string& slug, bool reinstall, bool dry_run, const Services& services) {
  auto live = catalog::live_catalog_load(services.catalog);
  if (!live) return fail(live.error());
  auto entry = catalog::find_entry(live->catalog.entries, slug);
  if (!entry) return fail(entry.error());

  if (const std::filesystem::path root = services.install_root(); !dry_run && !root.empty()) {
    // What a killed run left is cleared first; the scan never takes it for the installed copy.
    const auto lock = lock_entry(root, *entry);
    // Must come before the scan: it may put a previous copy back under the app's name, where the
    // scan can then find it.
    clear_leftovers(root, *entry);
  }
  UpdateFacts facts;
  facts.match = match_installed(*entry, scan_installed(services), bundle_id_table());
  // With no match there is no path to ask about, and the app counts as not running.
  facts.running = facts.match && services.is_running(facts.match->app.path);
  const auto receipts = load_install_receipts(services.catalog.data_dir);
  // facts.receipt points into receipts, so that map must stay alive and unchanged until the plan
  // is made.
  if (auto r = receipts.find(slug); r != receipts.end()) facts.receipt = &r->second;
  if (auto st = live->live.find(entry->id); st != live->live.end()) facts.live = st->second.source == "live";

  UpdateOutcome outcome;
  outcome.plan = plan_update(*entry, facts, reinstall);
  if (dry_run) {
    outcome.performed = "dry-run";
    return outcome;
  }
  switch (outcome.plan.action) {
    // Not an error: the caller gets the plan, whose reason says why nothing was done.
    case UpdateAction::none:
      break;
    case UpdateAction::install:
      // The same plan is returned normally by a dry run; only a real update turns it into a
      // failure.
      return fail(fmt::format("{} is not installed — use install, not update", entry->name));
    case UpdateAction::open: {
      auto launched = launch_app(slug, false, services);
      if (!launched) return fail(launched.error());
      outcome.performed = "opened";
      outcome.opened = launched->path;
      break;
    }
    case UpdateAction::reinstall: {
      auto report = run_install(slug, true, [](std::string_view, uint64_t, uint64_t) {}, services);
      if (!report) return fail(report.error());
      outcome.performed = "reinstalled";
      outcome.install = std::move(*report);
      break;
    }
  }
  return outcome;
}

}  // namespace norv::install
