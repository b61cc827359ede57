#pragma once
// What updating one app means right now, and doing it.
#include <optional>
#include <string>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "install/detect.hpp"
#include "install/pipeline.hpp"
#include "install/services.hpp"
#include "install/shelf.hpp"

namespace norv::install {

enum class UpdateAction { none, install, open, reinstall };
std::string_view update_action_text(UpdateAction action);

struct UpdatePlan {
  std::string slug;
  std::string channel;  // "self" or "library"
  std::optional<std::string> installed_version;
  std::optional<std::string> installed_path;
  std::optional<std::string> latest_version;
  std::string version_source;  // "live" or "catalog"
  bool update_available = false;
  bool running = false;
  UpdateAction action = UpdateAction::none;
  std::string reason;
  bool operator==(const UpdatePlan&) const = default;
};

struct UpdateOutcome {
  UpdatePlan plan;
  std::string performed = "nothing";  // "nothing", "dry-run", "opened" or "reinstalled"
  std::optional<std::string> opened;
  std::optional<InstallReport> install;
};

ordered_json to_ordered_json(const UpdatePlan& plan);
ordered_json to_ordered_json(const UpdateOutcome& outcome);

// The facts the decision rests on.
struct UpdateFacts {
  std::optional<Match> match;
  bool running = false;
  bool live = false;  // the entry's feed status is "live"
  const InstallReceipt* receipt = nullptr;
};

// The plan for an entry from its facts; the first row of the decision table that holds.
UpdatePlan plan_update(const catalog::Entry& entry, const UpdateFacts& facts, bool reinstall);

Result<UpdateOutcome> update_app(const std::string& slug, bool reinstall, bool dry_run, const Services& services);

}  // namespace norv::install
