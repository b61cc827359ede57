#pragma once
// Matching catalogue entries to installed apps, deciding each entry's
// status, and the shelf that reports it all.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "catalog/live.hpp"
#include "install/detect.hpp"
#include "install/services.hpp"

namespace norv::install {

using OptText = std::optional<std::string>;
using IdTable = std::map<std::string, std::vector<std::string>>;

// The built-in slug to bundle-identifier rows, parsed afresh; empty when
// the text cannot be read.
IdTable bundle_id_table();
IdTable parse_id_table(std::string_view text);
// The built-in slug to extra display-name rows.
IdTable name_table();

struct Match {
  InstalledApp app;
  std::string matched_by;  // "bundle-id" or "bundle-name"
};

std::optional<Match> match_installed(const catalog::Entry& entry, const std::vector<InstalledApp>& apps,
                                     const IdTable& bundle_ids);
bool match_path_allowed(std::string_view slug, std::string_view path);

// Whether version a is newer than b.
bool version_newer(std::string_view a, std::string_view b);
std::optional<uint64_t> parse_build_number(const OptText& text);

struct InstallReceipt {
  std::string version;
  OptText build;
  OptText installed_build;
  bool operator==(const InstallReceipt&) const = default;
};

struct Availability {
  bool available = false;
  bool build_unverified = false;
  bool operator==(const Availability&) const = default;
};
Availability update_available(std::string_view latest, const OptText& latest_build, std::string_view installed,
                              const OptText& installed_build, const InstallReceipt* receipt);

// "install-receipts.json" in the data folder; any trouble gives an empty map.
std::map<std::string, InstallReceipt> load_install_receipts(const std::filesystem::path& data_dir);
std::map<std::string, InstallReceipt> parse_install_receipts(std::string_view text);

enum class AppState { installed, not_installed, update_available, web, no_build };
std::string_view app_state_text(AppState state);

struct AppStatus {
  std::string id;
  AppState status = AppState::no_build;
  OptText installed_version;
  OptText installed_build;
  OptText installed_path;
  OptText matched_by;
  OptText update_channel;
  OptText latest_version;
  OptText latest_build;
  OptText channel;
  OptText version_source;
  bool build_unverified = false;
  bool operator==(const AppStatus&) const = default;
};

struct UntrackedApp {
  std::string id;
  OptText name;
  OptText version;
  OptText build;
  std::string path;
};

struct ShelfReport {
  catalog::Catalog catalog;
  catalog::CatalogSource source = catalog::CatalogSource::embedded;
  OptText note;
  std::vector<AppStatus> statuses;
  uint64_t installed_count = 0;
  std::map<std::string, catalog::FeedStatus> live;
  uint64_t live_count = 0;
  std::vector<UntrackedApp> untracked;
};

// The shelf from an already loaded live catalogue and scan.
ShelfReport shelf_from(catalog::LiveCatalog live, const std::vector<InstalledApp>& apps,
                       const std::map<std::string, InstallReceipt>& receipts, const IdTable& bundle_ids);

// Loads the live catalogue, scans this machine and reads the receipts.
Result<ShelfReport> build_shelf(const Services& services);

ordered_json to_ordered_json(const AppStatus& status);
ordered_json to_ordered_json(const ShelfReport& report);
// The same document in its pretty form, written piece by piece; the
// report's entries are dropped as they are written.
void write_shelf_report(ShelfReport&& report, PrettyJsonWriter& out);
// The compact form the page receives.
std::string write_shelf_report(const ShelfReport& report);

}  // namespace norv::install
