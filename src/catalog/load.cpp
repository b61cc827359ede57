/*
 * Produces one amended catalogue together with a record of its source and an optional note for the
 * user. catalog_load works down a chain of sources and stops at the first that parses. Network
 * text is saved after UTF-8 repair but before amendment, so amend_catalog has to run on each
 * successful route, including a load from the cache. Only the override route can return a failure;
 * the other routes settle for a lesser source and explain it in the note. Reading the cache takes
 * no lock, while write_cache holds two.
 */
#include "catalog/load.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/hosts.hpp"
#include "base/json_out.hpp"
#include "base/utf8.hpp"
#include "community/manifest.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace norv::embedded {
std::string_view catalog_snapshot();
std::string_view hidden_ids();
}  // namespace norv::embedded

namespace norv::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view offline_note = "offline or unreachable ({}) — showing the last copy saved on {}";

// Two loads (threads or processes) must not write the fixed temporary name
// at the same time: a process-wide mutex, then a lock file beside it.
std::mutex& cache_write_mutex() {
  static std::mutex m;
  return m;
}

// The folder comes first because the lock file lives in it. Both locks last until the function
// returns, so they cover the whole write, and they are released in reverse order.
Status write_cache(const fs::path& data_dir, std::string_view text) {
  if (auto st = platform::create_private_dirs(data_dir); !st) return st;
  std::lock_guard guard(cache_write_mutex());
  platform::FileLock lock(data_dir / "catalog.json.lock");
  return platform::write_file_atomic(catalog_cache_path(data_dir), text,
                                     {.temp_name = "catalog.json.tmp", .mode = 0600, .sync = true});
}

// Invalid UTF-8 is refused here, whereas http_get_text repairs it. A damaged cache file therefore
// counts as unreadable, and catalog_load moves on to the built-in copy.
Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// Parses the built-in text afresh on each call, so the caller owns the result and may move parts
// out of it.
std::optional<Catalog> snapshot() {
  auto c = parse_catalog(catalog_snapshot_text());
  if (!c) return std::nullopt;
  return std::move(*c);
}

// A manifest that does not parse gives an empty map, which turns steps 6 and 7 of amend_catalog
// into no-ops.
CommunityManifest manifest_rows() {
  auto m = parse_community_manifest(community_manifest_text());
  return m ? std::move(*m) : CommunityManifest{};
}

// Rewrites an online entry as a downloadable community edition. The id stays as it was, since the
// caller matched the row by it and the update record repeats it.
void merge_edition(Entry& e, const Edition& row) {
  e.name = row.name;
  e.mode = "download";
  e.repo = row.source;
  e.blurb = row.description;
  e.tagline = row.description;
  e.about = fmt::format(
      "{} Local entries are separate from the online workspace. This Windows installer is unsigned.",
      row.description);
  e.features.reset();
  e.controls.reset();
  e.how_to_run_today.reset();
  e.feed.reset();
  e.badge.reset();
  e.bundle_ids.reset();
  e.update = UpdateInfo{"library", "", "community", e.id, std::nullopt};
  e.targets = std::vector<Target>{clone_target(row.target)};
  e.release = Release{row.version, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Existing links keep their place at the front. An entry with one link and a url ends with
  // three: its own, "Open in browser", then the source. The url must be copied into the list
  // before it is reset below.
  std::vector<JsonAny> links = e.links.value_or(std::vector<JsonAny>{});
  if (e.url) links.push_back(JsonAny{{"label", "Open in browser"}, {"url", *e.url}});
  links.push_back(JsonAny{{"label", "Community source (MIT)"}, {"url", row.source}});
  e.links = std::move(links);
  e.url.reset();
}

}  // namespace

std::string release_storage_prefix() {
  return std::string(hosts::release_storage) + "/o/desktop-releases%2F";
}

// Slug and file name are inserted as given, so they must already be fit for a URL. Slug
// "norv-suite" with "latest.json" adds "norv-suite%2Flatest.json?alt=media" to the prefix.
std::string feed_address(std::string_view storage_prefix, std::string_view slug, std::string_view file) {
  return fmt::format("{}{}%2F{}?alt=media", storage_prefix, slug, file);
}

CatalogSources CatalogSources::production() {
  CatalogSources s;
  s.mirror_origin = std::string(hosts::catalog_mirror);
  s.suite_origin = std::string(hosts::suite_site);
  // The namespace qualifier is needed: inside this member function the plain name finds the data
  // member, not the free function.
  s.release_storage_prefix = catalog::release_storage_prefix();
  s.data_dir = platform::app_data_dir();
  s.override_path = env_text(catalog_override_var);
  // Only presence counts; the variable's value is dropped.
  s.no_live = env_text(no_live_var).has_value();
  return s;
}

fs::path catalog_cache_path(const fs::path& data_dir) { return data_dir / "catalog.json"; }
fs::path catalog_cache_path() { return catalog_cache_path(platform::app_data_dir()); }

Result<std::string> http_get_text(const CatalogSources& sources, std::string_view url) {
  platform::HttpRequest req;
  req.url = std::string(url);
  req.timeout = sources.text_timeout;
  req.max_body = max_text_bytes;
  auto r = sources.http.send(req);
  if (!r) return fail(r.error().text);
  // The repair also matters later: this text goes into the cache, and read_text_file would refuse
  // it there if it were not valid UTF-8.
  return to_valid_utf8(r->body);
}


bool is_listed(std::string_view id) {
  // Built once, on the first call, and only read afterwards. If the list does not parse or is not
  // an array the set stays empty and every id is listed; items that are not strings are skipped.
  static const std::set<std::string, std::less<>> hidden = [] {
    std::set<std::string, std::less<>> ids;
    if (auto v = parse_json(embedded::hidden_ids()); v && v->is_array()) {
      for (const auto& item : v->items) {
        if (item.is_string()) ids.insert(std::string(item.text));
      }
    }
    return ids;
  }();
  return !hidden.contains(id);
}

std::string_view catalog_source_text(CatalogSource source) {
  switch (source) {
    case CatalogSource::network: return "network";
    case CatalogSource::cache: return "cache";
    case CatalogSource::embedded: return "embedded";
  }
  // Reached only by a value outside the enumerators.
  return "embedded";
}

std::string_view catalog_snapshot_text() { return embedded::catalog_snapshot(); }
std::string_view community_manifest_text() { return community::manifest_text(); }

// The steps depend on their order: history filled in step 1 is still filtered by steps 5 and 7,
// and step 3 looks only at entries that survived step 2.
void amend_catalog(Catalog& c) {
  // 1. History fill.
  if (c.release_history.empty()) {
    if (auto s = snapshot()) c.release_history = std::move(s->release_history);
  }
  // 2. Games and hidden apps go.
  std::erase_if(c.entries, [](const Entry& e) { return e.kind == "game" || !is_listed(e.id); });
  // 3. "soon" comes from the built-in catalogue only when no entry carries it.
  if (std::none_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.soon.has_value(); })) {
    // An explicit false counts as carrying the field, so a single entry with "soon" set either way
    // keeps the built-in marks out.
    std::vector<std::string> soon_ids;
    if (auto s = snapshot()) {
      for (const Entry& e : s->entries) {
        if (e.soon == true) soon_ids.push_back(e.id);
      }
    }
    for (Entry& e : c.entries) {
      if (std::find(soon_ids.begin(), soon_ids.end(), e.id) != soon_ids.end()) e.soon = true;
    }
  }
  // 4. Placeholders.
  for (Entry& e : c.entries) {
    // An unset value also differs from true, so only entries marked true are stripped.
    if (e.soon != true) continue;
    e.mode = "manual";
    e.url.reset();
    e.release.reset();
    e.feed.reset();
    e.bundle_ids.reset();
    e.update.reset();
    e.links.reset();
    e.targets = std::vector<Target>{};
  }
  // 5. History of apps that are listed and available.
  std::erase_if(c.release_history, [&](const ReleaseRecord& r) {
    // The suite's own history is kept here without needing an entry in the list.
    if (r.id == "norv-suite") return false;
    return std::none_of(c.entries.begin(), c.entries.end(),
                        [&](const Entry& e) { return e.id == r.id && e.soon != true; });
  });
  // 6. Community editions.
  const CommunityManifest rows = manifest_rows();
  for (Entry& e : c.entries) {
    auto row = rows.find(e.id);
    // Rows without an entry are never added as new ones; a row only changes an app that is already
    // present and available.
    if (row == rows.end() || e.soon == true || e.kind != "app") continue;
    merge_edition(e, row->second);
  }
  // 7. Community history.
  std::erase_if(c.release_history, [&](const ReleaseRecord& r) { return rows.contains(r.id); });
}

Result<LoadedCatalog> catalog_load(const CatalogSources& sources) {
  LoadedCatalog out;
  // A set override is final: on failure there is no fallback to the network or cache, and on
  // success nothing is cached.
  if (sources.override_path) {
    const std::string& path = *sources.override_path;
    auto text = read_text_file(path);
    if (!text) return fail(fmt::format("{}={} could not be read: {}", catalog_override_var, path, text.error()));
    auto catalog = parse_catalog(*text);
    if (!catalog) return fail(fmt::format("{}={}: {}", catalog_override_var, path, catalog.error()));
    out.catalog = std::move(*catalog);
    out.note = fmt::format("catalog read from {} ({})", path, catalog_override_var);
    // CatalogSource has no value for an override, so it is reported as cache; the note tells the
    // two apart.
    out.source = CatalogSource::cache;
    amend_catalog(out.catalog);
    return out;
  }

  // Holds only the latest failure. If the mirror times out and the suite site then returns bad
  // JSON, the offline note shows the parse error.
  std::string last_error;
  std::optional<std::string> fetched_text;
  const std::pair<std::string, bool> attempts[] = {
      {sources.mirror_origin + "/suite-catalog.json", true},
      {sources.suite_origin + "/catalog.json", false},
  };
  for (const auto& [url, require_suite] : attempts) {
    auto text = http_get_text(sources, url);
    if (!text) {
      last_error = text.error();
      continue;
    }
    auto catalog = parse_catalog(*text);
    if (!catalog) {
      last_error = catalog.error();
      continue;
    }
    // A missing suite field fails this test too, and the loop goes on to the suite site, whose
    // answer is not tested for it.
    if (require_suite && catalog->suite != std::optional<std::string>("norv-suite")) {
      last_error = "Expected a Suite catalogue";
      continue;
    }
    out.catalog = std::move(*catalog);
    fetched_text = std::move(*text);
    break;
  }

  if (fetched_text) {
    out.source = CatalogSource::network;
    // A failed save costs only a note; the fetched catalogue is still returned.
    if (auto st = write_cache(sources.data_dir, *fetched_text); !st) {
      out.note = fmt::format("catalog fetched, but could not be cached: {}", st.error());
    }
  } else {
    std::string note = fmt::format(fmt::runtime(offline_note), last_error, "this PC");
    std::optional<Catalog> cached;
    if (auto text = read_text_file(catalog_cache_path(sources.data_dir))) {
      if (auto c = parse_catalog(*text)) cached = std::move(*c);
    }
    if (cached) {
      out.catalog = std::move(*cached);
      out.source = CatalogSource::cache;
      out.note = std::move(note);
    } else {
      // If even the built-in copy does not parse, the load still succeeds, with an empty
      // catalogue.
      out.catalog = snapshot().value_or(Catalog{});
      out.source = CatalogSource::embedded;
      out.note = note + " — falling back to the copy built into this app";
    }
  }
  amend_catalog(out.catalog);
  return out;
}


}  // namespace norv::catalog
