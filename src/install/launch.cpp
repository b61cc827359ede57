/*
 * Starts what a catalogue entry stands for. The slug is looked up in the loaded catalogue; a web
 * entry goes to the browser and returns early, while any other is matched against the installed
 * apps and its executable spawned. Each failing step ends the launch with its own message.
 */
#include "install/launch.hpp"

#include <system_error>

#include <fmt/format.h>

#include "catalog/lookup.hpp"
#include "install/browser.hpp"
#include "install/shelf.hpp"
#include "install/text.hpp"

namespace norv::install {

namespace fs = std::filesystem;

ordered_json to_ordered_json(const LaunchResult& r) {
  ordered_json j;
  j["path"] = r.path;
  j["forced"] = r.forced;
  return j;
}

Result<LaunchResult> launch_app(const std::string& slug, bool force, const Services& services) {
  auto loaded = catalog::catalog_load(services.catalog);
  if (!loaded) return fail(loaded.error());
  auto entry = catalog::find_entry(loaded->catalog.entries, slug);
  if (!entry) return fail(entry.error());

  if (entry->mode == "web") {
    if (!entry->url) return fail("web entry has no url");
    if (auto st = open_in_browser(*entry->url, services.open_url); !st) return fail(st.error());
    // Returns the address as listed, not the form the opener may have completed.
    return LaunchResult{*entry->url, force};
  }

  auto match = match_installed(*entry, scan_installed(services), bundle_id_table());
  if (!match) return fail(fmt::format("{} is not installed on {}", entry->name, "this PC"));
  const fs::path exe = match->app.path;
  std::error_code ec;
  // Checked before spawning so that a vanished file is reported as such and not as a failed start.
  if (!fs::is_regular_file(exe, ec)) return fail(fmt::format("{} does not exist", match->app.path));
  // Detached in its own folder, its standard streams on the null device:
  // the app keeps nothing of ours open.
  auto pid = services.spawn({exe.string()}, exe.parent_path());
  if (!pid) return fail(fmt::format("could not start {}: {}", match->app.path, pid.error()));
  return LaunchResult{match->app.path, force};
}

}  // namespace norv::install
