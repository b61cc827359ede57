#pragma once
// The catalogue records: the document (`Catalog`), its apps (`Entry`) and
// their sub-records, with their readers and JSON writers. Every reader
// follows the same rules: object or array form, unknown keys skipped,
// repeated field keys refused, exact positioned diagnostics.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_out.hpp"
#include "base/json_read.hpp"
#include "base/result.hpp"

namespace norv::catalog {

// A generic JSON value held for the page (`art`, `whats_new`, `links`):
// objects ordered by key, the last of repeated keys kept.
using JsonAny = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

using OptText = std::optional<std::string>;

// The release facts of an app.
struct Release {
  OptText version;
  OptText pub_date;
  OptText notes;
  OptText build;  // read leniently by release_text
  OptText channel;
  bool operator==(const Release&) const = default;
};

// One row of a catalogue's release history; "norv-suite" is this program.
struct ReleaseRecord {
  std::string id;
  OptText version;
  OptText pub_date;
  OptText notes;
  OptText build;
  OptText channel;
  bool operator==(const ReleaseRecord&) const = default;
};

// How an entry stays up to date.
struct UpdateInfo {
  std::string channel;  // "self": the app updates itself
  std::string handoff;
  std::string feed;     // feed kind name; "community" for community editions
  std::string slug;     // the entry's folder in the release storage
  OptText feed_url;
  bool operator==(const UpdateInfo&) const = default;
};

struct Badge {
  OptText signing;
  OptText label;
  bool operator==(const Badge&) const = default;
};

// An entry's explicit release feed.
struct FeedRef {
  OptText type;
  OptText slug;
  OptText url;
  bool operator==(const FeedRef&) const = default;
};

// One downloadable build of an app.
struct Target {
  std::string platform;  // "windows-x86_64", "darwin-aarch64", ...
  OptText label;
  OptText url;
  OptText file;
  OptText kind;  // "zip", "exe", "nsis", "tar.gz", "dmg"
  std::optional<uint64_t> size;
  OptText sha256;
  OptText signing;
  OptText signing_label;
  OptText team_id;
  std::optional<bool> notarized;
  OptText note;
  bool operator==(const Target&) const = default;
};

// One save-data location; read, copied and written back unchanged.
struct SaveItem {
  std::string label;
  std::string path;
  std::string kind;
  OptText names_profiles_in;
  OptText profile_key;
  std::vector<std::string> exclude;
  bool operator==(const SaveItem&) const = default;
};

// One app of the catalogue: 29 fields in this order.
struct Entry {
  std::string id;
  std::string name;
  std::string kind;  // "app" or "game"
  int64_t order = 0;
  OptText blurb;
  OptText engine;
  OptText repo;
  std::string mode;  // "web", "download" or "manual"
  OptText url;
  OptText how_to_run_today;
  std::optional<Release> release;
  std::optional<Badge> badge;
  std::optional<std::vector<Target>> targets;
  std::optional<std::vector<SaveItem>> save_data;
  std::optional<FeedRef> feed;
  std::optional<std::vector<std::string>> bundle_ids;
  std::optional<UpdateInfo> update;
  std::optional<JsonAny> art;
  OptText tagline;
  OptText about;
  std::optional<std::vector<std::string>> features;
  OptText controls;
  OptText made_with;
  std::optional<std::vector<JsonAny>> links;
  OptText credits;
  std::optional<bool> featured;
  std::optional<JsonAny> whats_new;
  std::optional<bool> soon;
  std::optional<std::vector<std::string>> goes_well_with;
  bool operator==(const Entry&) const = default;
};

// The whole catalogue document.
struct Catalog {
  OptText suite;
  std::vector<ReleaseRecord> release_history;
  int64_t schema = 0;
  OptText generated_at;
  std::vector<Entry> entries;
  bool operator==(const Catalog&) const = default;
};

// One row of the community manifest: a public-source Windows edition of
// one of the maker's apps. Every field is required.
struct Edition {
  std::string name;
  std::string version;
  std::string description;
  std::string source;
  Target target;
  bool operator==(const Edition&) const = default;
};

// The community manifest: entry id to edition.
using CommunityManifest = std::map<std::string, Edition>;

// ---------------------------------------------------------------------------

enum class TargetField {
  platform,
  label,
  url,
  file,
  kind,
  size,
  sha256,
  signing,
  signing_label,
  team_id,
  notarized,
  note,
};

// The Target field a key names, compared exactly; none for any other key.
std::optional<TargetField> target_field(std::string_view key);

// The lenient reading of `build` and of every text of a release feed: a
// string trimmed of Unicode white space (none when blank), a number as its
// text, anything else none.
OptText release_text(const JsonValue* value);

// An installable build for this platform: "windows-x86_64…", kind zip, exe
// or nsis, with an address.
bool is_windows_target(const Target& target);
// A macOS build: "darwin…", kind tar.gz or dmg, with an address.
bool is_mac_target(const Target& target);
Target clone_target(const Target& target);

// Whether the app updates itself: its update channel is "self", or without
// update information, its first macOS target is a "tar.gz".
bool is_self_updating(const Entry& entry);

// Reads a catalogue document: "catalog is not valid JSON: {}" or
// "catalog has no entries" on failure. A plain document is parsed one value
// at a time, so that only one entry's tree is held at once.
Result<Catalog> parse_catalog(std::string_view text);
// The same read over the whole document's tree at once.
Result<Catalog> parse_catalog_tree(std::string_view text);
// The catalogue read one value at a time: none when the text is not a plain
// catalogue object (escaped or non-ASCII keys, the array form, deep
// nesting) or holds any error, which the whole tree then reports.
std::optional<Catalog> read_catalog_in_parts(std::string_view text);

// Reads the community manifest document.
Result<CommunityManifest> parse_community_manifest(std::string_view text);

// Record readers over an already parsed value; errors carry a byte index.
JsonResult<Catalog> read_catalog(const JsonValue& value);
JsonResult<Entry> read_entry(const JsonValue& value);
JsonResult<Target> read_target(const JsonValue& value);
JsonResult<ReleaseRecord> read_release_record(const JsonValue& value);
JsonResult<Release> read_release(const JsonValue& value);
JsonResult<UpdateInfo> read_update_info(const JsonValue& value);
JsonResult<Badge> read_badge(const JsonValue& value);
JsonResult<FeedRef> read_feed_ref(const JsonValue& value);
JsonResult<SaveItem> read_save_item(const JsonValue& value);
JsonResult<Edition> read_edition(const JsonValue& value);

// The JSON forms, keys in field order; absent optional values are null
// except where the entry's form leaves the key out.
OrderedJson to_ordered_json(const Release& value);
OrderedJson to_ordered_json(const ReleaseRecord& value);
OrderedJson to_ordered_json(const UpdateInfo& value);
OrderedJson to_ordered_json(const Badge& value);
OrderedJson to_ordered_json(const FeedRef& value);
OrderedJson to_ordered_json(const Target& value);
OrderedJson to_ordered_json(const SaveItem& value);
OrderedJson to_ordered_json(const Entry& value);
OrderedJson to_ordered_json(const Catalog& value);
// The catalogue's form written piece by piece, each entry dropped once written.
void write_catalog(Catalog&& catalog, PrettyJsonWriter& out);

}  // namespace norv::catalog
