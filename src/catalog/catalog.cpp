/*
 * Turns catalogue JSON into typed records and writes them back as ordered JSON. parse_catalog
 * first lets LayoutScan find the spans of the members and entries, so that they can be parsed one
 * at a time; when that gives nothing, parse_catalog_tree reads the whole text and supplies the
 * result or the error. Both paths end in the same field readers. Target and Entry are driven by
 * tables that pair a key with its reader and writer, while the smaller records go by a key's
 * position in a name array, so array and reader must agree on the order.
 */
#include "catalog/catalog.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "catalog/text.hpp"

namespace norv::catalog {

namespace {

// One bit for each field position, for the masks of fields below; i must stay under 64, the width
// of the shifted value.
constexpr uint64_t bit(size_t i) { return uint64_t{1} << i; }

// Adapts a record reader (value -> JsonResult<T>) to the element form
// (value, out) -> JsonStatus that list and optional readers take.
template <class T>
auto into(JsonResult<T> (*reader)(const JsonValue&)) {
  // out is assigned only after the reader succeeds, so a failed read leaves it as it was.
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
  // The one check here that can refuse a build: release_text has no way to report an error, it
  // only gives a text or none.
  if (auto st = json_complete(v); !st) return st;
  out = release_text(&v);
  return {};
}

// The positions are the case numbers in read_release_field, and read_release_record searches this
// array for its keys. A key moved here needs its case moved too.
constexpr std::array<std::string_view, 5> release_fields = {"version", "pub_date", "notes", "build", "channel"};

// Takes the five members by reference because Release and ReleaseRecord are separate types that
// hold the same fields; this way both share one switch.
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



// The positions are the case numbers in read_catalog_field, and entries_field repeats the position
// of "entries".
constexpr std::array<std::string_view, 5> catalog_fields = {"suite", "release_history", "schema", "generated_at",
                                                            "entries"};
constexpr std::array<std::string_view, 5> update_fields = {"channel", "handoff", "feed", "slug", "feed_url"};
constexpr std::array<std::string_view, 2> badge_fields = {"signing", "label"};
constexpr std::array<std::string_view, 3> feed_ref_fields = {"type", "slug", "url"};
constexpr std::array<std::string_view, 6> save_item_fields = {"label", "path", "kind", "names_profiles_in",
                                                              "profile_key", "exclude"};
constexpr std::array<std::string_view, 5> edition_fields = {"name", "version", "description", "source", "target"};
// Only the id is named here, so the release keys arrive at the second callback of
// read_release_record, which sets them aside.
constexpr std::array<std::string_view, 1> release_record_fields = {"id"};

// The value comes in as a reference, so a caller's std::move takes nothing until the status is
// known to be good.
template <class T>
JsonResult<T> finish(JsonStatus st, T&& value) {
  if (!st) return std::unexpected(std::move(st.error()));
  return std::forward<T>(value);
}

// The items are kept as free-form JSON, with no record shape asked of them.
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

// A record's fields named once: each row is the key, how it is read into the
// record and how it is written back. Rows are in declaration order, which is
// also the order fields are matched, reported and written in.
template <class R>
struct Field {
  std::string_view name;
  // Plain function pointers, which let the tables be constexpr; the readers and writers below
  // therefore take the member as a template argument instead of capturing it.
  JsonStatus (*read)(const JsonValue&, R&);
  void (*write)(OrderedJson&, std::string_view, const R&);
};

// Declared without a body because it is used only inside decltype: given &Target::url it deduces
// Target, so a table row need not name its record type.
template <class R, class T>
R record_of(T R::*);
template <auto M>
using RecordOf = decltype(record_of(M));

// Readers.
template <auto M>
JsonStatus plain(const JsonValue& v, RecordOf<M>& r) {
  return read_value(v, r.*M);
}
// M picks the member and Reader the function for its value, both fixed at compile time, so that
// each instance has the exact signature of Field::read.
template <auto M, auto Reader>
JsonStatus record(const JsonValue& v, RecordOf<M>& r) {
  return read_optional_record(v, r.*M, Reader);
}
template <auto M, auto Reader>
JsonStatus records(const JsonValue& v, RecordOf<M>& r) {
  return read_optional_list(v, r.*M, Reader);
}
template <auto M>
JsonStatus values(const JsonValue& v, RecordOf<M>& r) {
  return read_links(v, r.*M);
}

// How one field's value is written.
OrderedJson field_json(const std::string& v) { return v; }
OrderedJson field_json(const OptText& v) { return text_or_null(v); }
OrderedJson field_json(int64_t v) { return v; }
OrderedJson field_json(const std::vector<std::string>& v) { return texts_json(v); }
OrderedJson field_json(const JsonAny& v) { return OrderedJson(v); }
template <class T>
OrderedJson field_json(const std::optional<T>& v);
// Declared ahead of its definition because the vector template below calls it for lists of
// records. The constraint keeps it out for types that have no to_ordered_json.
template <class T>
  requires requires(const T& t) { to_ordered_json(t); }
OrderedJson field_json(const T& v);
template <class T>
OrderedJson field_json(const std::vector<T>& list) {
  OrderedJson o = OrderedJson::array();
  for (const auto& item : list) o.push_back(field_json(item));
  return o;
}
template <class T>
  requires requires(const T& t) { to_ordered_json(t); }
OrderedJson field_json(const T& v) {
  return to_ordered_json(v);
}
template <class T>
OrderedJson field_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  // An optional bool is written directly: there is no field_json for bool, and the int64_t one
  // would turn true into 1.
  if constexpr (std::is_arithmetic_v<T>) {
    return *v;
  } else {
    return field_json(*v);
  }
}

// Writers: always (null when absent) or only when present.
template <auto M>
void always(OrderedJson& o, std::string_view name, const RecordOf<M>& r) {
  o[std::string(name)] = field_json(r.*M);
}
template <auto M>
void present(OrderedJson& o, std::string_view name, const RecordOf<M>& r) {
  // Presence is what counts, not content: an empty links list is still written as [], while an
  // absent one leaves out the key.
  if (r.*M) o[std::string(name)] = field_json(r.*M);
}

// Derives the key list from the table at compile time, so that the position read_record reports is
// also the row to use.
template <class R, size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<Field<R>, N>& table) {
  std::array<std::string_view, N> names{};
  for (size_t i = 0; i < N; ++i) names[i] = table[i].name;
  return names;
}

template <class R, size_t N>
JsonResult<R> read_fields(const JsonValue& v, const RecordShape& shape, const std::array<Field<R>, N>& table) {
  // Starts from a value-initialised record, so members whose keys do not occur keep their
  // defaults.
  R r{};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) { return table[f].read(x, r); });
  return finish(st, std::move(r));
}

// The table order becomes the key order of the output, so moving a row changes the written JSON.
template <class R, size_t N>
OrderedJson write_fields(const R& r, const std::array<Field<R>, N>& table) {
  OrderedJson o = OrderedJson::object();
  for (const auto& field : table) field.write(o, field.name, r);
  return o;
}

// The row order also fixes TargetField: target_field casts a row's position to that enum, so both
// must list the fields in the same order. The size is written out, and a row removed without
// lowering 12 would leave an empty row with null function pointers.
constexpr std::array<Field<Target>, 12> target_table = {{
    {"platform", plain<&Target::platform>, always<&Target::platform>},
    {"label", plain<&Target::label>, always<&Target::label>},
    {"url", plain<&Target::url>, always<&Target::url>},
    {"file", plain<&Target::file>, always<&Target::file>},
    {"kind", plain<&Target::kind>, always<&Target::kind>},
    {"size", plain<&Target::size>, always<&Target::size>},
    {"sha256", plain<&Target::sha256>, always<&Target::sha256>},
    {"signing", plain<&Target::signing>, always<&Target::signing>},
    {"signing_label", plain<&Target::signing_label>, always<&Target::signing_label>},
    {"team_id", plain<&Target::team_id>, always<&Target::team_id>},
    {"notarized", plain<&Target::notarized>, always<&Target::notarized>},
    {"note", plain<&Target::note>, always<&Target::note>},
}};
constexpr auto target_names = names_of(target_table);

// id must stay the first row, because read_entry marks it with bit(0). Rows with `always` write
// null for an absent value, and rows with `present` leave the key out; changing one for the other
// changes the output for entries without that field. The size 29 has to follow the number of rows.
constexpr std::array<Field<Entry>, 29> entry_table = {{
    {"id", plain<&Entry::id>, always<&Entry::id>},
    {"name", plain<&Entry::name>, always<&Entry::name>},
    {"kind", plain<&Entry::kind>, always<&Entry::kind>},
    {"order", plain<&Entry::order>, always<&Entry::order>},
    {"blurb", plain<&Entry::blurb>, always<&Entry::blurb>},
    {"engine", plain<&Entry::engine>, always<&Entry::engine>},
    {"repo", plain<&Entry::repo>, always<&Entry::repo>},
    {"mode", plain<&Entry::mode>, always<&Entry::mode>},
    {"url", plain<&Entry::url>, always<&Entry::url>},
    {"how_to_run_today", plain<&Entry::how_to_run_today>, always<&Entry::how_to_run_today>},
    {"release", record<&Entry::release, read_release>, always<&Entry::release>},
    {"badge", record<&Entry::badge, read_badge>, always<&Entry::badge>},
    {"targets", records<&Entry::targets, read_target>, always<&Entry::targets>},
    {"save_data", records<&Entry::save_data, read_save_item>, always<&Entry::save_data>},
    {"feed", record<&Entry::feed, read_feed_ref>, present<&Entry::feed>},
    {"bundle_ids", plain<&Entry::bundle_ids>, always<&Entry::bundle_ids>},
    {"update", record<&Entry::update, read_update_info>, always<&Entry::update>},
    {"art", plain<&Entry::art>, present<&Entry::art>},
    {"tagline", plain<&Entry::tagline>, present<&Entry::tagline>},
    {"about", plain<&Entry::about>, present<&Entry::about>},
    {"features", plain<&Entry::features>, present<&Entry::features>},
    {"controls", plain<&Entry::controls>, present<&Entry::controls>},
    {"made_with", plain<&Entry::made_with>, present<&Entry::made_with>},
    {"links", values<&Entry::links>, present<&Entry::links>},
    {"credits", plain<&Entry::credits>, present<&Entry::credits>},
    {"featured", plain<&Entry::featured>, present<&Entry::featured>},
    {"whats_new", plain<&Entry::whats_new>, present<&Entry::whats_new>},
    {"soon", plain<&Entry::soon>, present<&Entry::soon>},
    {"goes_well_with", plain<&Entry::goes_well_with>, present<&Entry::goes_well_with>},
}};
constexpr auto entry_names = names_of(entry_table);

}  // namespace

std::optional<TargetField> target_field(std::string_view key) {
  for (size_t i = 0; i < target_names.size(); ++i) {
    // The comparison is exact, including case; row 2, "url", gives the enum value 2.
    if (target_names[i] == key) return static_cast<TargetField>(i);
  }
  return std::nullopt;
}

// Accepts a null pointer as no value. A string is trimmed, so " 42 " gives "42" and a blank one
// gives none; any other kind is left to json_number_text.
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
  // The platform is matched by prefix, so a longer name that starts this way passes too. kind is
  // tested before it is dereferenced, and a target without a url does not count.
  return t.platform.starts_with("windows-x86_64") && t.kind && (*t.kind == "zip" || *t.kind == "exe" || *t.kind == "nsis") &&
         t.url.has_value();
}

bool is_mac_target(const Target& t) {
  return t.platform.starts_with("darwin") && t.kind && (*t.kind == "tar.gz" || *t.kind == "dmg") && t.url.has_value();
}

Target clone_target(const Target& target) { return target; }

bool is_self_updating(const Entry& entry) {
  // When there is an update record its channel alone decides, and the targets are not looked at.
  if (entry.update) return entry.update->channel == "self";
  if (!entry.targets) return false;
  for (const Target& t : *entry.targets) {
    // The first Mac target settles the answer: a dmg listed before a tar.gz gives false.
    // is_mac_target has already made sure that kind is set.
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
  // Holds addresses, not copies, so the keys and values must stay alive until the loop below has
  // read them.
  std::vector<std::pair<const JsonKey*, const JsonValue*>> aside;
  auto st = read_record(
      v, shape, [&](size_t, const JsonValue& x) { return read_value(x, r.id); },
      [&](const JsonKey& key, const JsonValue& x) -> JsonStatus {
        // Checked while the object is still being read, so this error keeps its own position
        // instead of the closing brace.
        if (auto c = json_complete(x); !c) return c;
        aside.emplace_back(&key, &x);
        return {};
      });
  if (!st) return std::unexpected(std::move(st.error()));
  // end lies one past the closing brace; the test keeps an end of 0 from wrapping round to a huge
  // offset.
  const size_t close = v.end > 0 ? v.end - 1 : 0;
  uint64_t seen = 0;
  for (const auto& [key, x] : aside) {
    // The array's size stands for "no such field". Such keys are skipped before the duplicate
    // check, so an unknown key may be repeated.
    size_t field = release_fields.size();
    for (size_t f = 0; f < release_fields.size(); ++f) {
      if (release_fields[f] == key->text) field = f;
    }
    if (field == release_fields.size()) continue;
    if (seen & bit(field)) return json_fail(fmt::format("duplicate field `{}`", key->text), close);
    seen |= bit(field);
    if (auto fst = read_release_field(field, *x, r.version, r.pub_date, r.notes, r.build, r.channel); !fst) {
      // Only the message of the field's error is kept; its position is replaced by that of the
      // closing brace.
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
    // The order of the conditions follows feed_ref_fields: 0 is type, 1 is slug and the remaining
    // position is url.
    return read_value(x, f == 0 ? r.type : f == 1 ? r.slug : r.url);
  });
  return finish(st, std::move(r));
}

JsonResult<Target> read_target(const JsonValue& v) {
  // target_names comes from target_table, so the shape and the rows cannot drift apart.
  constexpr RecordShape shape{"Target", target_names};
  return read_fields(v, shape, target_table);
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
  // bit(0) stands for id, the first row of entry_table.
  constexpr RecordShape shape{"Entry", entry_names, bit(0)};
  return read_fields(v, shape, entry_table);
}

namespace {

// Shared by read_catalog and read_over_layout, so that a member is filled in the same way whether
// it comes from a whole tree or from its own span.
JsonStatus read_catalog_field(size_t field, const JsonValue& x, Catalog& c) {
  switch (field) {
    case 0: return read_value(x, c.suite);
    case 1: return read_list<ReleaseRecord>(x, c.release_history, into<ReleaseRecord>(read_release_record));
    case 2: return read_value(x, c.schema);
    case 3: return read_value(x, c.generated_at);
    default: return read_list<Entry>(x, c.entries, into<Entry>(read_entry));
  }
}

// Must equal the position of "entries" in catalog_fields; read_over_layout uses it to notice that
// the key was already read as an ordinary member.
constexpr size_t entries_field = 4;

// Where the members of a catalogue object lie in its text, found by a light
// scan of what lies between its values, so that the values can be parsed
// one at a time and each entry's tree dropped once read. Anything out of the
// plain (an escaped or non-ASCII key, the array form, deep nesting, a
// misplaced byte) gives none, and the whole tree is read instead, which also
// gives every diagnostic.
struct Span {
  // A half-open range of offsets into the scanned text: begin is the value's first byte and end is
  // one past its last.
  size_t begin = 0;
  size_t end = 0;
};
struct Layout {
  // The keys are views into the scanned text, which has to outlive the layout.
  std::vector<std::pair<std::string_view, Span>> members;  // raw key, value; entries aside
  // Unset when no "entries" array was found, which differs from an array found empty.
  std::optional<std::vector<Span>> entries;
};

// Makes a single forward pass in which each helper that succeeds leaves at_ just past what it
// accepted. After a failure at_ may stand anywhere, so a scan that gave nothing cannot be resumed.
class LayoutScan {
 public:
  explicit LayoutScan(std::string_view text) : t_(text) {}

  std::optional<Layout> run() {
    Layout out;
    if (!eat('{')) return std::nullopt;
    if (!eat('}')) {
      do {
        auto key = plain_key();
        if (!key || !eat(':')) return std::nullopt;
        skip_space();
        // Only an array is split into elements. "entries" with any other value goes to the
        // ordinary members, where the list reader judges it.
        if (*key == "entries" && at_ < t_.size() && t_[at_] == '[') {
          // A second "entries" array gives up the scan, leaving the duplicate to the whole-tree
          // reader.
          if (out.entries) return std::nullopt;
          auto list = elements();
          if (!list) return std::nullopt;
          out.entries = std::move(list);
        } else {
          auto span = value(1);
          if (!span) return std::nullopt;
          out.members.emplace_back(*key, *span);
        }
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
    }
    skip_space();
    // Anything but white space after the closing brace refuses the layout.
    if (at_ != t_.size()) return std::nullopt;
    return out;
  }

 private:
  // Far below the reader's own bound, so that no value read alone passes a
  // depth that the whole document would not.
  static constexpr size_t max_depth = json_max_depth / 2;

  void skip_space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\n' || t_[at_] == '\r' || t_[at_] == '\t')) ++at_;
  }
  bool eat(char c) {
    skip_space();
    if (at_ >= t_.size() || t_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A key of printable ASCII without escapes, which reads as its raw text.
  std::optional<std::string_view> plain_key() {
    if (!eat('"')) return std::nullopt;
    const size_t begin = at_;
    for (; at_ < t_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(t_[at_]);
      // The length is taken before at_ moves past the closing quote. For "id" with its opening
      // quote at 0, begin is 1 and at_ is 3, giving two characters and leaving at_ at 4.
      if (c == '"') return t_.substr(begin, at_++ - begin);
      if (c == '\\' || c < 0x20 || c >= 0x7F) return std::nullopt;
    }
    return std::nullopt;
  }
  // From an opening quote to past the closing one. A quote ends the string
  // unless an odd run of backslashes stands before it; memchr finds the
  // quotes, which are far fewer than the bytes.
  bool skip_string() {
    // at_ must stand on the opening quote. Remembering it stops the backslash count from running
    // back before the string's content.
    const size_t open = at_;
    for (size_t from = at_ + 1; from < t_.size();) {
      const void* q = std::memchr(t_.data() + from, '"', t_.size() - from);
      if (q == nullptr) return false;
      const size_t stop = static_cast<size_t>(static_cast<const char*>(q) - t_.data());
      size_t slashes = 0;
      while (stop - slashes > open + 1 && t_[stop - slashes - 1] == '\\') ++slashes;
      // In the six bytes "a\"b" the quote at 3 follows one backslash, so the search goes on from
      // 4; the quote at 5 follows none, and at_ ends at 6.
      from = stop + 1;
      if (slashes % 2 == 0) {
        at_ = from;
        return true;
      }
    }
    return false;
  }
  // The elements of an array at depth 1, as spans.
  std::optional<std::vector<Span>> elements() {
    std::vector<Span> out;
    // Steps over the opening bracket, which run has already seen at this position.
    ++at_;
    if (eat(']')) return out;
    do {
      // The depth is 2 because the catalogue object and this array already enclose each element.
      auto span = value(2);
      if (!span) return std::nullopt;
      out.push_back(*span);
    } while (eat(','));
    if (!eat(']')) return std::nullopt;
    return out;
  }
  // One value's bytes, brackets matched; the value is checked when parsed.
  std::optional<Span> value(size_t depth) {
    skip_space();
    const size_t begin = at_;
    if (at_ >= t_.size()) return std::nullopt;
    const char first = t_[at_];
    if (first == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (first == '{' || first == '[') {
      // Counts both kinds of bracket together without pairing them, so a mismatch such as [}
      // passes here and is left to the parser.
      size_t open = 0;
      do {
        const char c = t_[at_];
        if (c == '"') {
          if (!skip_string()) return std::nullopt;
          // In a do-while loop this jumps to the condition, so the end of the text is still
          // checked after a string. skip_string has already moved at_.
          continue;
        }
        if (c == '{' || c == '[') {
          // depth brackets already enclose the value, so a member read at depth 1 reaches 2 with
          // its own first bracket.
          if (depth + ++open > max_depth) return std::nullopt;
        } else if (c == '}' || c == ']') {
          --open;
        }
        ++at_;
      } while (open > 0 && at_ < t_.size());
      // The text ended before the brackets closed.
      if (open > 0) return std::nullopt;
    } else {
      auto ends = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}';
      };
      while (at_ < t_.size() && !ends(t_[at_])) ++at_;
      // Nothing stood where a value belongs, as between the colon and the comma in {"a":,}.
      if (at_ == begin) return std::nullopt;
    }
    return Span{begin, at_};
  }

  std::string_view t_;
  size_t at_ = 0;
};

std::optional<Catalog> read_over_layout(std::string_view text, const Layout& layout) {
  JsonPartReader reader;
  // The parser gets only the span's text and is not told where it began, so its error positions
  // would not fit the document. Failures below therefore return none instead of an error.
  auto parse = [&](Span s) { return reader.parse(text.substr(s.begin, s.end - s.begin)); };
  Catalog c;
  uint64_t seen = 0;
  for (const auto& [key, span] : layout.members) {
    const JsonTree tree = parse(span);
    // Comes before the key is looked up, so that a malformed value under an unknown key also
    // refuses this path.
    if (tree.error) return std::nullopt;
    const auto field = static_cast<size_t>(std::find(catalog_fields.begin(), catalog_fields.end(), key) -
                                           catalog_fields.begin());
    if (field == catalog_fields.size()) continue;
    // A repeated known key returns none, and the whole-tree reader then decides about it.
    if (seen & bit(field)) return std::nullopt;
    seen |= bit(field);
    if (!read_catalog_field(field, tree.root, c)) return std::nullopt;
  }
  if (layout.entries) {
    // Catches a text that holds "entries" both as an array and as some other value.
    if (seen & bit(entries_field)) return std::nullopt;
    c.entries.reserve(layout.entries->size());
    for (Span span : *layout.entries) {
      // The tree lives for one pass of the loop, so no more than one entry's tree exists at a
      // time.
      const JsonTree tree = parse(span);
      if (tree.error) return std::nullopt;
      auto entry = read_entry(tree.root);
      if (!entry) return std::nullopt;
      c.entries.push_back(std::move(*entry));
    }
  }
  return c;
}

// Both parsing paths end here, so they refuse an empty catalogue with the same message; an error
// already present passes through unchanged.
Result<Catalog> checked(Result<Catalog> catalog) {
  if (catalog && catalog->entries.empty()) return fail("catalog has no entries");
  return catalog;
}

}  // namespace

JsonResult<Catalog> read_catalog(const JsonValue& v) {
  Catalog c;
  constexpr RecordShape shape{"Catalog", catalog_fields};
  auto st = read_record(v, shape, [&](size_t f, const JsonValue& x) { return read_catalog_field(f, x, c); });
  return finish(st, std::move(c));
}

JsonResult<Edition> read_edition(const JsonValue& v) {
  Edition e;
  // The mask sets bits 0 to 4, which covers all five names in edition_fields; a name added there
  // is not in the mask until its bit is.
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

Result<Catalog> parse_catalog_tree(std::string_view text) {
  auto catalog = read_json(text, read_catalog);
  if (!catalog) return fail(fmt::format("catalog is not valid JSON: {}", catalog.error()));
  return checked(std::move(catalog));
}

// None does not mean that the text is invalid, only that this path could not read it. A catalogue
// returned here may still have no entries, since `checked` is applied by the caller.
std::optional<Catalog> read_catalog_in_parts(std::string_view text) {
  auto layout = LayoutScan(text).run();
  if (!layout) return std::nullopt;
  return read_over_layout(text, *layout);
}

Result<Catalog> parse_catalog(std::string_view text) {
  // An empty catalogue read in parts fails here at once, without a second reading of the text.
  if (auto catalog = read_catalog_in_parts(text)) return checked(std::move(*catalog));
  return parse_catalog_tree(text);
}

Result<CommunityManifest> parse_community_manifest(std::string_view text) {
  return read_json(text, [](const JsonValue& v) -> JsonResult<CommunityManifest> {
    if (!v.is_object()) return std::unexpected(json_type_error(v, "a map"));
    CommunityManifest rows;
    // keys and items run in parallel: keys[m] names the edition in items[m].
    for (size_t m = 0; m < v.items.size(); ++m) {
      if (!v.keys[m].present) return std::unexpected(json_type_error(v.items[m], ""));
      auto edition = read_edition(v.items[m]);
      if (!edition) return std::unexpected(std::move(edition.error()));
      // When a key is repeated, the later edition replaces the earlier one.
      rows.insert_or_assign(std::string(v.keys[m].text), std::move(*edition));
    }
    // Checked after the rows, so an error inside an edition is reported before one about the
    // enclosing object.
    if (auto st = json_complete(v); !st) return std::unexpected(st.error());
    return rows;
  });
}

// ---------------------------------------------------------------------------
// Writers.

OrderedJson to_ordered_json(const Release& r) {
  // Keys come out in the order they are assigned here, with null for an absent value.
  OrderedJson o = OrderedJson::object();
  o["version"] = text_or_null(r.version);
  o["pub_date"] = text_or_null(r.pub_date);
  o["notes"] = text_or_null(r.notes);
  o["build"] = text_or_null(r.build);
  o["channel"] = text_or_null(r.channel);
  return o;
}

OrderedJson to_ordered_json(const ReleaseRecord& r) {
  // Repeats the Release keys behind the id, so a key added to one writer usually belongs in the
  // other as well.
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

OrderedJson to_ordered_json(const Target& t) { return write_fields(t, target_table); }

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

OrderedJson to_ordered_json(const Entry& e) { return write_fields(e, entry_table); }

OrderedJson to_ordered_json(const Catalog& c) {
  OrderedJson o = OrderedJson::object();
  // An absent suite leaves out its key, whereas an absent generated_at is written as null.
  if (c.suite) o["suite"] = *c.suite;
  o["release_history"] = list_json(c.release_history);
  o["schema"] = c.schema;
  o["generated_at"] = text_or_null(c.generated_at);
  o["entries"] = list_json(c.entries);
  return o;
}

// Writes the same members in the same order as to_ordered_json for a Catalog, so the two must
// change together. It converts one entry at a time instead of building the whole document in
// memory.
void write_catalog(Catalog&& c, PrettyJsonWriter& out) {
  out.begin_object();
  if (c.suite) out.member("suite", OrderedJson(*c.suite));
  out.member("release_history", list_json(c.release_history));
  out.member("schema", OrderedJson(c.schema));
  out.member("generated_at", text_or_null(c.generated_at));
  out.key("entries");
  out.begin_array();
  for (Entry& e : c.entries) {
    out.value(to_ordered_json(e));
    // Drops the entry's contents as soon as it is written, so memory shrinks as the output grows.
    // This is why the catalogue is taken as an rvalue.
    e = Entry{};
  }
  // The first end closes the entries array and the second the catalogue object.
  out.end();
  out.end();
  // Removes the emptied entries, so that the caller's object is not left with a list of blank
  // ones.
  c.entries.clear();
}

}  // namespace norv::catalog
