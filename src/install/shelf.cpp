/*
 * Works out for each catalogue entry whether it is installed, which version is on offer and
 * whether that is an update. build_shelf loads the catalogue, scans the installed apps and reads
 * the receipts; shelf_from joins them into one row per entry. An index built once over the scan
 * finds each entry's app, and update_available then weighs versions, builds and the receipt. The
 * report leaves as JSON, either built as one value or streamed by a writer that uses it up.
 */
#include "install/shelf.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>

#include "base/json_read.hpp"
#include "install/text.hpp"
#include "platform/disk.hpp"

namespace norv::install {

namespace {

// One reverse-domain identifier for each of the maker's and its clients' products.
constexpr std::string_view bundle_id_text = R"({
  "vossik": ["digital.norv.vossik"],
  "brenic": ["digital.norv.brenic"],
  "kemto": ["digital.norv.kemto"],
  "dravi": ["digital.norv.dravi"],
  "tavro": ["digital.norv.tavro"],
  "quillary": ["digital.norv.quillary"],
  "quorvane": ["digital.norv.quorvane"],
  "oskarn": ["digital.norv.oskarn"],
  "corvel": ["digital.norv.corvel"],
  "cindral": ["digital.norv.cindral"],
  "lumeth": ["digital.norv.lumeth"],
  "norv-suite": ["digital.norv.suite"],
  "norv-library": ["digital.norv.library"],
  "norv-design-lab": ["digital.norv.designlab"],
  "norv-id": ["digital.norv.id"],
  "halvine": ["digital.norv.halvine"],
  "marrow-notes": ["digital.norv.marrownotes"],
  "pellis": ["digital.norv.pellis"],
  "tessary": ["digital.norv.tessary"],
  "orbel": ["digital.norv.orbel"],
  "sundle": ["com.sundlebooks.sundle"],
  "kairn": ["io.kairn.desktop"],
  "vellum-pos": ["com.vellumretail.pos"],
  "ashgrove": ["org.ashgrove.planner"],
  "tidewell": ["com.tidewell.clinic"]
})";

// Further names an entry's app may go by, tried after the entry's own name. A slip in the syntax
// of this text gives an empty table and no error, as parse_id_table drops the whole text.
constexpr std::string_view name_table_text = R"({"cindral": ["Cindral"]})";

constexpr std::string_view receipts_file = "install-receipts.json";
constexpr size_t receipts_max_bytes = 4 << 20;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives nothing for digits that overflow 64 bits, so version_newer compares such a part as text.
std::optional<uint64_t> as_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Drops leading "v"s and cuts at each ".", "-" or "+": "v1.2-rc1" gives "1", "2", "rc1". Empty
// parts are kept, so there is always at least one part, and "1..2" gives three.
std::vector<std::string_view> version_parts(std::string_view v) {
  while (v.starts_with('v')) v.remove_prefix(1);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t cut = v.find_first_of(".-+", start);
    parts.push_back(v.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return parts;
}

// Cuts only the last extension, and a dot at the start is not one: "/a/Foo.app" gives "Foo",
// "/a/.tool" stays ".tool". A path ending in a slash gives an empty stem.
std::string file_stem(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = file.rfind('.');
  if (dot != std::string_view::npos && dot != 0) file = file.substr(0, dot);
  return std::string(file);
}

ordered_json opt(const OptText& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// The position of a name here is the index parse_install_receipts switches on, so the two must
// change together.
constexpr std::array<std::string_view, 3> receipt_fields = {"version", "build", "installed_build"};
constexpr RecordShape receipt_shape{"InstallReceipt", receipt_fields, 0b001, true};

}  // namespace

// All or nothing: text that does not parse, a row that is no array or a single identifier that is
// no string gives an empty table, never a partly filled one.
IdTable parse_id_table(std::string_view text) {
  IdTable table;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  for (const auto& [slug, ids] : j.items()) {
    if (!ids.is_array()) return {};
    std::vector<std::string> row;
    for (const auto& id : ids) {
      if (!id.is_string()) return {};
      row.push_back(id.get<std::string>());
    }
    table[slug] = std::move(row);
  }
  return table;
}

// Parsed again on each call, so code that matches many entries should fetch the table once and
// pass it on, as build_shelf does.
IdTable bundle_id_table() { return parse_id_table(bundle_id_text); }
IdTable name_table() { return parse_id_table(name_table_text); }

// For one slug the last path component must be the given bundle name, in any ASCII case; other
// slugs take any path. AppIndex::restricted must name the same slug, since the indexed lookup does
// not call this check.
bool match_path_allowed(std::string_view slug, std::string_view path) {
  if (slug != "cindral") return true;
  auto slash = path.find_last_of('/');
  return ascii_iequals(slash == std::string_view::npos ? path : path.substr(slash + 1), "Cindral.app");
}

namespace {

// The installed apps folded once and indexed by folded identifier and by
// folded name or file stem: each key leads to the first app (in scan order)
// that has it.
class AppIndex {
 public:
  // Keeps a reference to the list and stores positions in it, so the list must outlive the index
  // and stay unchanged.
  explicit AppIndex(const std::vector<InstalledApp>& apps) : apps_(apps) {
    for (size_t i = 0; i < apps.size(); ++i) {
      const InstalledApp& app = apps[i];
      // try_emplace leaves a key that is already there alone; plain assignment would give it to
      // the last app instead of the first.
      if (app.id) by_id_.try_emplace(fold(*app.id), i);
      if (app.name) by_name_.try_emplace(fold(*app.name), i);
      std::string stem = file_stem(app.path);
      // A stem that is not valid UTF-8 is left out. The app can still be found by its identifier
      // or its name.
      if (is_valid_utf8(stem)) by_name_.try_emplace(fold(stem), i);
    }
  }

  // Identifiers go before names: an app found by identifier wins even over an earlier one that has
  // the right name. Entries marked as coming soon match nothing.
  std::optional<Match> match(const catalog::Entry& entry, const IdTable& bundle_ids) const {
    if (entry.soon.value_or(false)) return std::nullopt;
    // One slug only takes apps from certain paths; its few candidates are
    // looked at one by one in the reference way.
    if (restricted(entry.id)) return match_slowly(entry, bundle_ids);
    std::optional<size_t> best;
    auto consider_id = [&](std::string_view id) {
      // The lowest position wins, not the first identifier listed. If the first identifier leads
      // to app 5 and the second to app 2, the result is app 2.
      if (auto it = by_id_.find(fold(id)); it != by_id_.end() && (!best || it->second < *best)) best = it->second;
    };
    if (entry.bundle_ids) {
      for (const auto& id : *entry.bundle_ids) consider_id(id);
    }
    if (auto row = bundle_ids.find(entry.id); row != bundle_ids.end()) {
      for (const auto& id : row->second) consider_id(id);
    }
    if (best) return Match{apps_[*best], "bundle-id"};
    auto by_name = [&](std::string_view name) -> std::optional<Match> {
      std::string wanted = fold(name);
      // An empty key could be in the index, for instance from a path that ends in a slash, and
      // must not match an entry whose name folds to nothing.
      if (wanted.empty()) return std::nullopt;
      if (auto it = by_name_.find(wanted); it != by_name_.end()) return Match{apps_[it->second], "bundle-name"};
      return std::nullopt;
    };
    if (auto m = by_name(entry.name)) return m;
    // Unlike identifiers, these names are tried in the order listed, and the first that hits wins
    // wherever its app stands in the scan.
    if (auto row = extra_names().find(entry.id); row != extra_names().end()) {
      for (const auto& n : row->second) {
        if (auto m = by_name(n)) return m;
      }
    }
    return std::nullopt;
  }

 private:
  static bool restricted(std::string_view slug) { return slug == "cindral"; }
  // Parsed on first use and then shared by every index.
  static const IdTable& extra_names() {
    static const IdTable table = name_table();
    return table;
  }

  // Follows the same order as match but tests the path of each candidate. The index could not do
  // this: it keeps only the first app for a key, and if that one is at a refused path it would
  // hide an allowed app further on.
  std::optional<Match> match_slowly(const catalog::Entry& entry, const IdTable& bundle_ids) const {
    std::vector<std::string> wanted_ids;
    if (entry.bundle_ids) {
      for (const auto& id : *entry.bundle_ids) wanted_ids.push_back(fold(id));
    }
    if (auto row = bundle_ids.find(entry.id); row != bundle_ids.end()) {
      for (const auto& id : row->second) {
        std::string f = fold(id);
        if (std::find(wanted_ids.begin(), wanted_ids.end(), f) == wanted_ids.end()) wanted_ids.push_back(f);
      }
    }
    if (!wanted_ids.empty()) {
      // Apps are the outer loop, so the earliest allowed app with any of the identifiers wins,
      // which agrees with the lowest position in match.
      for (const auto& app : apps_) {
        if (!app.id || !match_path_allowed(entry.id, app.path)) continue;
        if (std::find(wanted_ids.begin(), wanted_ids.end(), fold(*app.id)) != wanted_ids.end()) {
          return Match{app, "bundle-id"};
        }
      }
    }
    std::vector<std::string> wanted_names{fold(entry.name)};
    if (auto row = extra_names().find(entry.id); row != extra_names().end()) {
      for (const auto& n : row->second) wanted_names.push_back(fold(n));
    }
    // Drops names that fold to nothing, which would otherwise match an app with an empty stem.
    std::erase(wanted_names, std::string());
    // Here the names are the outer loop, so the entry's own name is tried on all apps before any
    // further name.
    for (const auto& wanted : wanted_names) {
      for (const auto& app : apps_) {
        if (!match_path_allowed(entry.id, app.path)) continue;
        if (app.name && fold(*app.name) == wanted) return Match{app, "bundle-name"};
        std::string stem = file_stem(app.path);
        if (is_valid_utf8(stem) && fold(stem) == wanted) return Match{app, "bundle-name"};
      }
    }
    return std::nullopt;
  }

  const std::vector<InstalledApp>& apps_;
  std::unordered_map<std::string, size_t> by_id_;
  std::unordered_map<std::string, size_t> by_name_;
};

}  // namespace

// Folds and indexes the whole list for a single entry. For many entries build one AppIndex and
// reuse it, as shelf_from does.
std::optional<Match> match_installed(const catalog::Entry& entry, const std::vector<InstalledApp>& apps,
                                     const IdTable& bundle_ids) {
  return AppIndex(apps).match(entry, bundle_ids);
}

// Compares part by part, with "0" for a missing part: 1.10 is newer than 1.9, and 1.2 equals
// 1.2.0. A pair in which either part is not a number is compared as text. Equal versions give
// false both ways round, which update_available relies on to detect a tie.
bool version_newer(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  const size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa.size() ? pa[i] : "0";
    std::string_view y = i < pb.size() ? pb[i] : "0";
    auto nx = as_u64(x), ny = as_u64(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx > *ny;
      // Equal numbers must not reach the text comparison, where "01" and "1" would differ.
      continue;
    }
    if (x != y) return x > y;
  }
  return false;
}

// Takes digits only, after trimming, up to and including 1,000,000,000. Anything else counts as no
// build number, and update_available then offers no update on the build alone.
std::optional<uint64_t> parse_build_number(const OptText& text) {
  if (!text) return std::nullopt;
  auto v = as_u64(trim(*text));
  if (!v || *v > 1'000'000'000) return std::nullopt;
  return v;
}

// The versions decide first, and builds only break a tie. With 2.0 on both sides, latest build 41
// and installed build 40, an update is offered; equal, lower or unreadable builds offer none.
Availability update_available(std::string_view latest, const OptText& latest_build, std::string_view installed,
                              const OptText& installed_build, const InstallReceipt* receipt) {
  if (version_newer(latest, installed)) return {true, false};
  if (version_newer(installed, latest)) return {false, false};
  auto lb = parse_build_number(latest_build), ib = parse_build_number(installed_build);
  if (!lb || !ib || *lb <= *ib) return {false, false};
  // A receipt for exactly this version, latest build and installed build, here 2.0, 41 and 40,
  // stops the same offer from coming back and marks the build as unverified instead. The texts are
  // compared as they stand, so a change in any of the three brings the offer back.
  if (receipt && receipt->version == latest && receipt->build == latest_build &&
      receipt->installed_build == installed_build) {
    return {false, true};
  }
  return {true, false};
}

// One record that does not read discards all receipts. The result is then the same as for no
// receipts at all, and builds they had held back are offered again.
std::map<std::string, InstallReceipt> parse_install_receipts(std::string_view text) {
  auto read = read_json(text, [](const JsonValue& v) -> JsonResult<std::map<std::string, InstallReceipt>> {
    if (!v.is_object()) return std::unexpected(json_type_error(v, "a map"));
    std::map<std::string, InstallReceipt> out;
    for (size_t m = 0; m < v.items.size(); ++m) {
      if (!v.keys[m].present) return std::unexpected(json_type_error(v.items[m], "struct InstallReceipt"));
      InstallReceipt r;
      auto st = read_record(v.items[m], receipt_shape, [&](size_t index, const JsonValue& value) -> JsonStatus {
        switch (index) {
          case 0: return read_value(value, r.version);
          case 1: return read_value(value, r.build);
          default: return read_value(value, r.installed_build);
        }
      });
      if (!st) return std::unexpected(st.error());
      // Should a slug come twice, the later record replaces the earlier one.
      out[std::string(v.keys[m].text)] = std::move(r);
    }
    if (auto st = json_complete(v); !st) return std::unexpected(st.error());
    return out;
  });
  if (!read) return {};
  return std::move(*read);
}

// A file that cannot be read gives no receipts and no error, so the shelf can still be built.
std::map<std::string, InstallReceipt> load_install_receipts(const std::filesystem::path& data_dir) {
  auto text = platform::read_regular_file(data_dir / receipts_file, receipts_max_bytes);
  if (!text) return {};
  return parse_install_receipts(*text);
}

// There is no default case, so a compiler can warn about a state without a text. The last return
// serves only a value outside the enum.
std::string_view app_state_text(AppState s) {
  switch (s) {
    case AppState::installed: return "installed";
    case AppState::not_installed: return "not-installed";
    case AppState::update_available: return "update-available";
    case AppState::web: return "web";
    case AppState::no_build: return "no-build";
  }
  return "no-build";
}

// Does no reading of its own: everything it needs is passed in, and the rows come out in catalogue
// order. The untracked list is not filled here.
ShelfReport shelf_from(catalog::LiveCatalog live, const std::vector<InstalledApp>& apps,
                       const std::map<std::string, InstallReceipt>& receipts, const IdTable& bundle_ids) {
  std::map<std::string, std::string> live_versions;
  for (const auto& e : live.catalog.entries) {
    auto st = live.live.find(e.id);
    // A version counts as live only if the entry's feed has the state "live" and its release
    // states a version; otherwise the row's version is labelled as the catalogue's.
    if (st != live.live.end() && st->second.source == "live" && e.release && e.release->version) {
      live_versions[e.id] = *e.release->version;
    }
  }
  ShelfReport report;
  const AppIndex index(apps);
  for (const auto& e : live.catalog.entries) {
    AppStatus row;
    row.id = e.id;
    auto match = index.match(e, bundle_ids);
    if (match) {
      row.installed_version = match->app.version;
      row.installed_build = match->app.build;
      row.installed_path = match->app.path;
      row.matched_by = match->matched_by;
    }
    if (auto v = live_versions.find(e.id); v != live_versions.end()) {
      row.latest_version = v->second;
      row.version_source = "live";
    } else if (e.release && e.release->version) {
      row.latest_version = e.release->version;
      row.version_source = "catalog";
    }
    if (e.mode == "download") row.update_channel = catalog::is_self_updating(e) ? "self" : "library";
    if (e.release) {
      row.latest_build = e.release->build;
      row.channel = e.release->channel;
    }
    // An installed app comes before the entry's mode, so a web entry with a matching app shows as
    // installed. Without a match, a download entry needs a Windows target to count as installable.
    if (match) {
      row.status = AppState::installed;
      // With either version unknown there is nothing to compare, and the row stays at installed.
      if (row.installed_version && row.latest_version) {
        auto receipt = receipts.find(e.id);
        auto a = update_available(*row.latest_version, row.latest_build, *row.installed_version, row.installed_build,
                                  receipt == receipts.end() ? nullptr : &receipt->second);
        row.status = a.available ? AppState::update_available : AppState::installed;
        row.build_unverified = a.build_unverified;
      }
    } else if (e.mode == "web") {
      row.status = AppState::web;
    } else if (e.mode == "download" && e.targets &&
               std::any_of(e.targets->begin(), e.targets->end(), catalog::is_windows_target)) {
      row.status = AppState::not_installed;
    } else {
      row.status = AppState::no_build;
    }
    // Adds 0 or 1 per row, so an app that matches two entries is counted twice.
    report.installed_count += row.installed_path.has_value();
    report.statuses.push_back(std::move(row));
  }
  for (const auto& [id, st] : live.live) report.live_count += st.source == "live";
  // The moves come last because the loops above still read the entries and the feed states.
  report.catalog = std::move(live.catalog);
  report.source = live.source;
  report.note = std::move(live.note);
  report.live = std::move(live.live);
  return report;
}

// Only a failed catalogue load makes this fail.
Result<ShelfReport> build_shelf(const Services& services) {
  auto live = catalog::live_catalog_load(services.catalog);
  if (!live) return fail(live.error());
  auto apps = scan_installed(services);
  return shelf_from(std::move(*live), apps, load_install_receipts(services.catalog.data_dir), bundle_id_table());
}

// Absent values are written as null, so every row has the same keys.
ordered_json to_ordered_json(const AppStatus& s) {
  ordered_json j;
  j["id"] = s.id;
  j["status"] = std::string(app_state_text(s.status));
  j["installed_version"] = opt(s.installed_version);
  j["installed_build"] = opt(s.installed_build);
  j["installed_path"] = opt(s.installed_path);
  j["matched_by"] = opt(s.matched_by);
  j["update_channel"] = opt(s.update_channel);
  j["latest_version"] = opt(s.latest_version);
  j["latest_build"] = opt(s.latest_build);
  j["channel"] = opt(s.channel);
  j["version_source"] = opt(s.version_source);
  j["build_unverified"] = s.build_unverified;
  return j;
}

namespace {

ordered_json untracked_json(const UntrackedApp& u) {
  ordered_json row;
  row["id"] = u.id;
  row["name"] = opt(u.name);
  row["version"] = opt(u.version);
  row["build"] = opt(u.build);
  row["path"] = u.path;
  return row;
}

}  // namespace

// write_shelf_report writes the same members in the same order by streaming, so a key added here
// must be added there too.
ordered_json to_ordered_json(const ShelfReport& r) {
  ordered_json j;
  j["catalog"] = catalog::to_ordered_json(r.catalog);
  j["source"] = std::string(catalog::catalog_source_text(r.source));
  j["note"] = opt(r.note);
  j["statuses"] = ordered_json::array();
  for (const auto& s : r.statuses) j["statuses"].push_back(to_ordered_json(s));
  j["installed_count"] = r.installed_count;
  // The feeds' map is already in key order with unique keys: appended
  // without the ordered object's search for an existing key.
  ordered_json live = ordered_json::object();
  auto& members = live.get_ref<ordered_json::object_t&>();
  members.reserve(r.live.size());
  for (const auto& [id, st] : r.live) members.ordered_json::object_t::Container::emplace_back(id, catalog::to_ordered_json(st));
  j["live"] = std::move(live);
  j["live_count"] = r.live_count;
  j["untracked"] = ordered_json::array();
  for (const auto& u : r.untracked) j["untracked"].push_back(untracked_json(u));
  return j;
}

// Uses the report up: the catalogue is handed over to its writer, and the rows and feed states are
// emptied once written. Going member by member avoids holding the whole report as one JSON value.
void write_shelf_report(ShelfReport&& r, PrettyJsonWriter& out) {
  out.begin_object();
  out.key("catalog");
  catalog::write_catalog(std::move(r.catalog), out);
  out.member("source", ordered_json(catalog::catalog_source_text(r.source)));
  out.member("note", opt(r.note));
  out.key("statuses");
  out.begin_array();
  for (const auto& s : r.statuses) out.value(to_ordered_json(s));
  out.end();
  // Destroys the rows now, so their text does not stay in memory while the feeds are written.
  r.statuses = {};
  out.member("installed_count", ordered_json(r.installed_count));
  out.key("live");
  out.begin_object();
  for (const auto& [id, st] : r.live) out.member(id, catalog::to_ordered_json(st));
  out.end();
  r.live = {};
  out.member("live_count", ordered_json(r.live_count));
  out.key("untracked");
  out.begin_array();
  for (const auto& u : r.untracked) out.value(untracked_json(u));
  out.end();
  out.end();
}

// The compact form. It leaves the report intact but builds the full JSON value first.
std::string write_shelf_report(const ShelfReport& report) { return compact_json(to_ordered_json(report)); }

}  // namespace norv::install
