#include "catalog/catalog.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "catalog/text.hpp"

namespace norv::catalog {

namespace {

constexpr uint64_t bit(size_t i) { return uint64_t{1} << i; }

// Adapts a record reader (value -> JsonResult<T>) to the element form
// (value, out) -> JsonStatus that list and optional readers take.
template <class T>
auto into(JsonResult<T> (*reader)(const JsonValue&)) {
  return [reader](const JsonValue& v, T& out) -> JsonStatus {
    auto r = reader(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  };
}

template <class T>
JsonStatus read_optional_record(const JsonValue& v, std::optional<T>& out, JsonResult<T> (*reader)(const JsonValue&)) {
  return read_optional<T>(v, out, into<T>(reader));
}

template <class T>
JsonStatus read_optional_list(const JsonValue& v, std::optional<std::vector<T>>& out,
                              JsonResult<T> (*reader)(const JsonValue&)) {
  return read_optional<std::vector<T>>(v, out, [reader](const JsonValue& x, std::vector<T>& list) {
    return read_list<T>(x, list, into<T>(reader));
  });
}

JsonStatus read_build(const JsonValue& v, OptText& out) {
  if (auto st = json_complete(v); !st) return st;
  out = release_text(&v);
  return {};
}

constexpr std::array<std::string_view, 5> release_fields = {"version", "pub_date", "notes", "build", "channel"};

JsonStatus read_release_field(size_t field, const JsonValue& v, OptText& version, OptText& pub_date, OptText& notes,
                              OptText& build, OptText& channel) {
  switch (field) {
    case 0: return read_value(v, version);
    case 1: return read_value(v, pub_date);
    case 2: return read_value(v, notes);
    case 3: return read_build(v, build);
    default: return read_value(v, channel);
  }
}

constexpr std::array<std::string_view, 12> target_fields = {
    "platform", "label", "url", "file", "kind", "size", "sha256", "signing", "signing_label", "team_id", "notarized",
    "note"};

constexpr std::array<std::string_view, 29> entry_fields = {
    "id",        "name",     "kind",      "order",   "blurb",    "engine",   "repo",     "mode",
    "url",       "how_to_run_today",      "release", "badge",    "targets",  "save_data", "feed",
    "bundle_ids", "update",  "art",       "tagline", "about",    "features", "controls", "made_with",
    "links",     "credits",  "featured",  "whats_new", "soon",   "goes_well_with"};

constexpr std::array<std::string_view, 5> catalog_fields = {"suite", "release_history", "schema", "generated_at",
                                                            "entries"};
constexpr std::array<std::string_view, 5> update_fields = {"channel", "handoff", "feed", "slug", "feed_url"};
constexpr std::array<std::string_view, 2> badge_fields = {"signing", "label"};
constexpr std::array<std::string_view, 3> feed_ref_fields = {"type", "slug", "url"};
constexpr std::array<std::string_view, 6> save_item_fields = {"label", "path", "kind", "names_profiles_in",
                                                              "profile_key", "exclude"};
constexpr std::array<std::string_view, 5> edition_fields = {"name", "version", "description", "source", "target"};
constexpr std::array<std::string_view, 1> release_record_fields = {"id"};

template <class T>
JsonResult<T> finish(JsonStatus st, T&& value) {
  if (!st) return std::unexpected(std::move(st.error()));
  return std::forward<T>(value);
}

JsonStatus read_links(const JsonValue& v, std::optional<std::vector<JsonAny>>& out) {
  return read_optional<std::vector<JsonAny>>(v, out, [](const JsonValue& x, std::vector<JsonAny>& list) {
    return read_list<JsonAny>(x, list, [](const JsonValue& item, JsonAny& o) { return read_value(item, o); });
  });
}

template <class T>
OrderedJson opt_record(const std::optional<T>& v) {
  return v ? to_ordered_json(*v) : OrderedJson(nullptr);
}
template <class T>
OrderedJson list_json(const std::vector<T>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : list) out.push_back(to_ordered_json(item));
  return out;
}
OrderedJson texts_json(const std::vector<std::string>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

}  // namespace

std::optional<TargetField> target_field(std::string_view key) {
  for (size_t i = 0; i < target_fields.size(); ++i) {
    if (target_fields[i] == key) return static_cast<TargetField>(i);
  }
  return std::nullopt;
}

OptText release_text(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind == JsonKind::string) {
    std::string_view trimmed = trim_white_space(value->text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return json_number_text(*value);
}

bool is_windows_target(const Target& t) {
  return t.platform.starts_with("windows-x86_64") && t.kind && (*t.kind == "zip" || *t.kind == "exe" || *t.kind == "nsis") &&
         t.url.has_value();
}

bool is_mac_target(const Target& t) {
  return t.platform.starts_with("darwin") && t.kind && (*t.kind == "tar.gz" || *t.kind == "dmg") && t.url.has_value();
}

Target clone_target(const Target& target) { return target; }

bool is_self_updating(const Entry& entry) {
  if (entry.update) return entry.update->channel == "self";
  if (!entry.targets) return false;
  for (const Target& t : *entry.targets) {
    if (is_mac_target(t)) return *t.kind == "tar.gz";
  }
  return false;
}

// ---------------------------------------------------------------------------
// Readers.

JsonResult<Release> read_release(const JsonValue& v) {
  Release r;
  constexpr RecordShape shape{"Release", release_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) {
    return read_release_field(f, x, r.version, r.pub_date, r.notes, r.build, r.channel);
  });
  return finish(st, std::move(r));
}

// The id is read at once; the release keys are set aside and read after
// the object has ended, so their errors point at its closing brace.
JsonResult<ReleaseRecord> read_release_record(const JsonValue& v) {
  ReleaseRecord r;
  constexpr RecordShape shape{"ReleaseRecord", release_record_fields, bit(0), false};
  std::vector<std::pair<const JsonKey*, const JsonValue*>> aside;
  auto st = read_record(
      v, shape, [&](size_t, const JsonValue& x) { return read_value(x, r.id); },
      [&](const JsonKey& key, const JsonValue& x) -> JsonStatus {
        if (auto c = json_complete(x); !c) return c;
        aside.emplace_back(&key, &x);
        return {};
      });
  if (!st) return std::unexpected(std::move(st.error()));
  const size_t close = v.end > 0 ? v.end - 1 : 0;
  uint64_t seen = 0;
  for (const auto& [key, x] : aside) {
    size_t field = release_fields.size();
    for (size_t f = 0; f < release_fields.size(); ++f) {
      if (release_fields[f] == key->text) field = f;
    }
    if (field == release_fields.size()) continue;
    if (seen & bit(field)) return json_fail(fmt::format("duplicate field `{}`", key->text), close);
    seen |= bit(field);
    if (auto fst = read_release_field(field, *x, r.version, r.pub_date, r.notes, r.build, r.channel); !fst) {
      return json_fail(std::move(fst.error().message), close);
    }
  }
  return r;
}

JsonResult<UpdateInfo> read_update_info(const JsonValue& v) {
  UpdateInfo u;
  constexpr RecordShape shape{"UpdateInfo", update_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) -> JsonStatus {
    switch (f) {
      case 0: return read_value(x, u.channel);
      case 1: return read_value(x, u.handoff);
      case 2: return read_value(x, u.feed);
      case 3: return read_value(x, u.slug);
      default: return read_value(x, u.feed_url);
    }
  });
  return finish(st, std::move(u));
}

JsonResult<Badge> read_badge(const JsonValue& v) {
  Badge b;
  constexpr RecordShape shape{"Badge", badge_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) {
    return f == 0 ? read_value(x, b.signing) : read_value(x, b.label);
  });
  return finish(st, std::move(b));
}

JsonResult<FeedRef> read_feed_ref(const JsonValue& v) {
  FeedRef r;
  constexpr RecordShape shape{"FeedRef", feed_ref_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) {
    return read_value(x, f == 0 ? r.type : f == 1 ? r.slug : r.url);
  });
  return finish(st, std::move(r));
}

JsonResult<Target> read_target(const JsonValue& v) {
  Target t;
  constexpr RecordShape shape{"Target", target_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) -> JsonStatus {
    switch (static_cast<TargetField>(f)) {
      case TargetField::platform: return read_value(x, t.platform);
      case TargetField::label: return read_value(x, t.label);
      case TargetField::url: return read_value(x, t.url);
      case TargetField::file: return read_value(x, t.file);
      case TargetField::kind: return read_value(x, t.kind);
      case TargetField::size: return read_value(x, t.size);
      case TargetField::sha256: return read_value(x, t.sha256);
      case TargetField::signing: return read_value(x, t.signing);
      case TargetField::signing_label: return read_value(x, t.signing_label);
      case TargetField::team_id: return read_value(x, t.team_id);
      case TargetField::notarized: return read_value(x, t.notarized);
      case TargetField::note: return read_value(x, t.note);
    }
    return {};
  });
  return finish(st, std::move(t));
}

JsonResult<SaveItem> read_save_item(const JsonValue& v) {
  SaveItem s;
  constexpr RecordShape shape{"SaveItem", save_item_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) -> JsonStatus {
    switch (f) {
      case 0: return read_value(x, s.label);
      case 1: return read_value(x, s.path);
      case 2: return read_value(x, s.kind);
      case 3: return read_value(x, s.names_profiles_in);
      case 4: return read_value(x, s.profile_key);
      default: return read_value(x, s.exclude);
    }
  });
  return finish(st, std::move(s));
}

JsonResult<Entry> read_entry(const JsonValue& v) {
  Entry e;
  constexpr RecordShape shape{"Entry", entry_fields, bit(0)};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) -> JsonStatus {
    switch (f) {
      case 0: return read_value(x, e.id);
      case 1: return read_value(x, e.name);
      case 2: return read_value(x, e.kind);
      case 3: return read_value(x, e.order);
      case 4: return read_value(x, e.blurb);
      case 5: return read_value(x, e.engine);
      case 6: return read_value(x, e.repo);
      case 7: return read_value(x, e.mode);
      case 8: return read_value(x, e.url);
      case 9: return read_value(x, e.how_to_run_today);
      case 10: return read_optional_record(x, e.release, read_release);
      case 11: return read_optional_record(x, e.badge, read_badge);
      case 12: return read_optional_list(x, e.targets, read_target);
      case 13: return read_optional_list(x, e.save_data, read_save_item);
      case 14: return read_optional_record(x, e.feed, read_feed_ref);
      case 15: return read_value(x, e.bundle_ids);
      case 16: return read_optional_record(x, e.update, read_update_info);
      case 17: return read_value(x, e.art);
      case 18: return read_value(x, e.tagline);
      case 19: return read_value(x, e.about);
      case 20: return read_value(x, e.features);
      case 21: return read_value(x, e.controls);
      case 22: return read_value(x, e.made_with);
      case 23: return read_links(x, e.links);
      case 24: return read_value(x, e.credits);
      case 25: return read_value(x, e.featured);
      case 26: return read_value(x, e.whats_new);
      case 27: return read_value(x, e.soon);
      default: return read_value(x, e.goes_well_with);
    }
  });
  return finish(st, std::move(e));
}

JsonResult<Catalog> read_catalog(const JsonValue& v) {
  Catalog c;
  constexpr RecordShape shape{"Catalog", catalog_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) -> JsonStatus {
    switch (f) {
      case 0: return read_value(x, c.suite);
      case 1: return read_list<ReleaseRecord>(x, c.release_history, into<ReleaseRecord>(read_release_record));
      case 2: return read_value(x, c.schema);
      case 3: return read_value(x, c.generated_at);
      default: return read_list<Entry>(x, c.entries, into<Entry>(read_entry));
    }
  });
  return finish(st, std::move(c));
}

JsonResult<Edition> read_edition(const JsonValue& v) {
  Edition e;
  constexpr RecordShape shape{"Edition", edition_fields, bit(0) | bit(1) | bit(2) | bit(3) | bit(4)};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) -> JsonStatus {
    switch (f) {
      case 0: return read_value(x, e.name);
      case 1: return read_value(x, e.version);
      case 2: return read_value(x, e.description);
      case 3: return read_value(x, e.source);
      default: return into<Target>(read_target)(x, e.target);
    }
  });
  return finish(st, std::move(e));
}

Result<Catalog> parse_catalog(std::string_view text) {
  auto catalog = read_json(text, read_catalog);
  if (!catalog) return fail(fmt::format("catalog is not valid JSON: {}", catalog.error()));
  if (catalog->entries.empty()) return fail("catalog has no entries");
  return catalog;
}

Result<CommunityManifest> parse_community_manifest(std::string_view text) {
  return read_json(text, [](const JsonValue& v) -> JsonResult<CommunityManifest> {
    if (!v.is_object()) return std::unexpected(json_type_error(v, "a map"));
    CommunityManifest rows;
    for (size_t m = 0; m < v.items.size(); ++m) {
      if (!v.keys[m].present) return std::unexpected(json_type_error(v.items[m], ""));
      auto edition = read_edition(v.items[m]);
      if (!edition) return std::unexpected(std::move(edition.error()));
      rows.insert_or_assign(v.keys[m].text, std::move(*edition));
    }
    if (auto st = json_complete(v); !st) return std::unexpected(st.error());
    return rows;
  });
}

// ---------------------------------------------------------------------------
// Writers.

OrderedJson to_ordered_json(const Release& r) {
  OrderedJson o = OrderedJson::object();
  o["version"] = text_or_null(r.version);
  o["pub_date"] = text_or_null(r.pub_date);
  o["notes"] = text_or_null(r.notes);
  o["build"] = text_or_null(r.build);
  o["channel"] = text_or_null(r.channel);
  return o;
}

OrderedJson to_ordered_json(const ReleaseRecord& r) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.id;
  o["version"] = text_or_null(r.version);
  o["pub_date"] = text_or_null(r.pub_date);
  o["notes"] = text_or_null(r.notes);
  o["build"] = text_or_null(r.build);
  o["channel"] = text_or_null(r.channel);
  return o;
}

OrderedJson to_ordered_json(const UpdateInfo& u) {
  OrderedJson o = OrderedJson::object();
  o["channel"] = u.channel;
  o["handoff"] = u.handoff;
  o["feed"] = u.feed;
  o["slug"] = u.slug;
  o["feed_url"] = text_or_null(u.feed_url);
  return o;
}

OrderedJson to_ordered_json(const Badge& b) {
  OrderedJson o = OrderedJson::object();
  o["signing"] = text_or_null(b.signing);
  o["label"] = text_or_null(b.label);
  return o;
}

OrderedJson to_ordered_json(const FeedRef& f) {
  OrderedJson o = OrderedJson::object();
  o["type"] = text_or_null(f.type);
  o["slug"] = text_or_null(f.slug);
  o["url"] = text_or_null(f.url);
  return o;
}

OrderedJson to_ordered_json(const Target& t) {
  OrderedJson o = OrderedJson::object();
  o["platform"] = t.platform;
  o["label"] = text_or_null(t.label);
  o["url"] = text_or_null(t.url);
  o["file"] = text_or_null(t.file);
  o["kind"] = text_or_null(t.kind);
  o["size"] = t.size ? OrderedJson(*t.size) : OrderedJson(nullptr);
  o["sha256"] = text_or_null(t.sha256);
  o["signing"] = text_or_null(t.signing);
  o["signing_label"] = text_or_null(t.signing_label);
  o["team_id"] = text_or_null(t.team_id);
  o["notarized"] = t.notarized ? OrderedJson(*t.notarized) : OrderedJson(nullptr);
  o["note"] = text_or_null(t.note);
  return o;
}

OrderedJson to_ordered_json(const SaveItem& s) {
  OrderedJson o = OrderedJson::object();
  o["label"] = s.label;
  o["path"] = s.path;
  o["kind"] = s.kind;
  o["names_profiles_in"] = text_or_null(s.names_profiles_in);
  o["profile_key"] = text_or_null(s.profile_key);
  o["exclude"] = texts_json(s.exclude);
  return o;
}

OrderedJson to_ordered_json(const Entry& e) {
  OrderedJson o = OrderedJson::object();
  o["id"] = e.id;
  o["name"] = e.name;
  o["kind"] = e.kind;
  o["order"] = e.order;
  o["blurb"] = text_or_null(e.blurb);
  o["engine"] = text_or_null(e.engine);
  o["repo"] = text_or_null(e.repo);
  o["mode"] = e.mode;
  o["url"] = text_or_null(e.url);
  o["how_to_run_today"] = text_or_null(e.how_to_run_today);
  o["release"] = opt_record(e.release);
  o["badge"] = opt_record(e.badge);
  o["targets"] = e.targets ? list_json(*e.targets) : OrderedJson(nullptr);
  o["save_data"] = e.save_data ? list_json(*e.save_data) : OrderedJson(nullptr);
  if (e.feed) o["feed"] = to_ordered_json(*e.feed);
  o["bundle_ids"] = e.bundle_ids ? texts_json(*e.bundle_ids) : OrderedJson(nullptr);
  o["update"] = opt_record(e.update);
  if (e.art) o["art"] = OrderedJson(*e.art);
  if (e.tagline) o["tagline"] = *e.tagline;
  if (e.about) o["about"] = *e.about;
  if (e.features) o["features"] = texts_json(*e.features);
  if (e.controls) o["controls"] = *e.controls;
  if (e.made_with) o["made_with"] = *e.made_with;
  if (e.links) {
    OrderedJson links = OrderedJson::array();
    for (const auto& link : *e.links) links.push_back(OrderedJson(link));
    o["links"] = std::move(links);
  }
  if (e.credits) o["credits"] = *e.credits;
  if (e.featured) o["featured"] = *e.featured;
  if (e.whats_new) o["whats_new"] = OrderedJson(*e.whats_new);
  if (e.soon) o["soon"] = *e.soon;
  if (e.goes_well_with) o["goes_well_with"] = texts_json(*e.goes_well_with);
  return o;
}

OrderedJson to_ordered_json(const Catalog& c) {
  OrderedJson o = OrderedJson::object();
  if (c.suite) o["suite"] = *c.suite;
  o["release_history"] = list_json(c.release_history);
  o["schema"] = c.schema;
  o["generated_at"] = text_or_null(c.generated_at);
  o["entries"] = list_json(c.entries);
  return o;
}

}  // namespace norv::catalog
