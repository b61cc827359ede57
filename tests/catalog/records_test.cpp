/*
 * Pins down how catalogue text becomes records, the exact wording and position of diagnostics, and
 * the JSON written back from the records. Small helpers wrap one entry, target or release row in a
 * minimal document and pass it through parse_catalog, so rows are tested along the same path as
 * whole documents. Parsing has two routes, one reading a plain document in parts and one building
 * the whole tree, and a table of texts checks that they agree. The remaining tests cover the rules
 * that judge targets and self-updating entries.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.hpp"

namespace norv::catalog {
namespace {

// The diagnostic without the "catalog is not valid JSON: " wrapper and the
// position, for cases where only the message matters.
std::string message_of(const std::string& error) {
  std::string m = error;
  const std::string prefix = "catalog is not valid JSON: ";
  if (m.starts_with(prefix)) m = m.substr(prefix.size());
  // The last match is taken, so a message that itself quotes " at line " is cut at the real
  // position and not earlier.
  if (auto at = m.rfind(" at line "); at != std::string::npos) m = m.substr(0, at);
  return m;
}

std::string with_entry(const std::string& entry) { return "{\"entries\": [" + entry + "]}"; }

// Errors are passed on unchanged. On success at(0) finds an element, because parse_catalog refuses
// a document without entries.
Result<Entry> entry_of(const std::string& entry) {
  auto c = parse_catalog(with_entry(entry));
  if (!c) return fail(c.error());
  return c->entries.at(0);
}

// The text is a whole document or just the fragment a helper will wrap, and the error is written
// with or without wrapper and position to match what the test compares.
struct ErrorCase {
  std::string text;
  std::string error;
};

TEST(ParseCatalog, DocumentEdges) {
  // Columns count from 1 and line breaks restart them. In the text with two documents the first
  // ends at column 26 and a space follows, so the extra brace is at column 28. A top-level list is
  // read as fields in order, so an empty one has no entries rather than a wrong type. Key names
  // are matched with their case, which makes "Entries" an unknown key.
  const ErrorCase cases[] = {
      {"", "catalog is not valid JSON: EOF while parsing a value at line 1 column 0"},
      {"{}", "catalog has no entries"},
      {"[]", "catalog has no entries"},
      {"{\"entries\": []}", "catalog has no entries"},
      {"{\"Entries\": [{\"id\": \"x\"}]}", "catalog has no entries"},
      {"{\"entries\": null}", "catalog is not valid JSON: invalid type: null, expected a sequence at line 1 column 16"},
      {"{\"suite\": null, \"entries\": [{\"id\": \"x\"}], \"suite\": \"norv-suite\"}",
       "catalog is not valid JSON: duplicate field `suite` at line 1 column 49"},
      {"{\"schema\": 2.5, \"entries\": [{\"id\": \"x\"}]}",
       "catalog is not valid JSON: invalid type: floating point `2.5`, expected i64 at line 1 column 14"},
      {"{\"entries\": [{\"id\": \"x\"}]} {\"entries\": [{\"id\": \"y\"}]}",
       "catalog is not valid JSON: trailing characters at line 1 column 28"},
      {"{\"entries\": [{\"id\": \"x\"}]}\n  x", "catalog is not valid JSON: trailing characters at line 2 column 3"},
      {"{\"entries\": [{\"id\": \"x\"},\n  {}]}", "catalog is not valid JSON: missing field `id` at line 2 column 3"},
      {"{\"entries\": [{\"id\": \"x\"}, null]}",
       "catalog is not valid JSON: invalid type: null, expected struct Entry at line 1 column 30"},
      {"{\"release_history\": [[\"norv-suite\"]], \"entries\": [{\"id\": \"x\"}]}",
       "catalog is not valid JSON: invalid type: sequence, expected struct ReleaseRecord at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto r = parse_catalog(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// A plain document is read one value at a time; any other, and every
// error, through the whole tree. Both give the same catalogue or diagnostic.
TEST(ParseCatalog, ReadInPartsGivesWhatTheWholeTreeGives) {
  // Packs the awkward values into one entry: the lowest i64 as order, 2^64 as build (one too large
  // for u64), 2^64 - 1 as size (the largest u64), a repeated key inside a link, and brackets
  // inside a string that must not count as structure. The non-ASCII bytes sit in ordinary literals
  // between the raw ones, since raw strings do not process escapes.
  const std::string full_entry =
      R"({"id": "caf\u00e9 \"x\"", "name": "Caf)" "\xc3\xa9 \xf0\x9f\x99\x82" R"(", "kind": "app", "order": -9223372036854775808,)"
      R"( "mode": "download", "release": {"version": "1.0", "build": 18446744073709551616, "notes": "a\nb\t\\ \/ \u0001"},)"
      R"( "targets": [{"platform": "windows-x86_64", "size": 18446744073709551615, "notarized": true, "kind": "zip"}],)"
      R"( "art": {"z": [1.5e-7, 1e300, -0.0, 0.1], "a": {"deep": [[[{"x": null}]]], "empty": {}, "list": []}},)"
      R"( "links": [null, 3, {"url": "u", "label": "l", "url": "v"}], "whats_new": "[\"not]{ a list\"]", "features": [],)"
      R"( "save_data": [["l", "p", "k"]], "soon": false})";
  // Neither depth may be read in parts, so both go to the tree reader; the three nested lists in
  // full_entry are shallow enough to stay.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::string too_deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string text;
    // Tells whether the reader in parts delivers a catalogue, not whether the text is acceptable:
    // "{}" is true here although parse_catalog refuses it for having no entries.
    bool in_parts;
  };
  // Some valid JSON is still not plain enough to read in parts: a key written with an escape, a
  // key with non-ASCII letters, or a list at the top. Repeated known fields and malformed text are
  // declined too, which leaves the diagnostic to the tree reader. A repeated unknown key such as
  // "x-extra" does no harm.
  const Case cases[] = {
      {"{\"entries\": [" + full_entry + ", {\"id\": \"y\"}]}", true},
      {" \t\r\n{ \"entries\" : [ {\"id\":\"x\"} ,\n{\"id\":\"y\"} ] , \"schema\":2 }\n ", true},
      {R"({"x-extra": {"a": [1, {"b": "]}"}]}, "x-extra": 3, "suite": "norv-suite", "entries": [{"id": "x"}],)"
       R"( "release_history": [{"id": "norv-suite", "version": "1", "junk": [{}]}], "generated_at": null})",
       true},
      {"{\"entries\": [], \"schema\": 1}", true},
      {"{}", true},
      {"{\"entries\": [{\"id\": \"x\", \"art\": " + deep + "}]}", false},
      {"{\"entries\": [{\"id\": \"x\", \"art\": " + too_deep + "}]}", false},
      {"{\"entr\\u0069es\": [{\"id\": \"x\"}]}", false},
      {"{\"\xc3\xa9\": 1, \"entries\": [{\"id\": \"x\"}]}", false},
      {"[null, [], 1, null, [{\"id\": \"x\"}]]", false},
      {"\xef\xbb\xbf{\"entries\": [{\"id\": \"x\"}]}", false},
      {"", false},
      {"{\"entries\": [{\"id\": \"x\"}], \"entries\": [{\"id\": \"y\"}]}", false},
      {"{\"schema\": 1, \"entries\": [{\"id\": \"x\"}], \"schema\": 2}", false},
      {"{\"entries\": {\"id\": \"x\"}}", false},
      {"{\"entries\": null}", false},
      {"{\"entries\": [{\"id\": \"x\"}, {\"id\": 1}]}", false},
      {"{\"entries\": [{\"id\": \"x\"}, {}]}", false},
      {"{\"entries\": [{\"id\": \"x\",}]}", false},
      {"{\"entries\": [{\"id\": \"x\"},]}", false},
      {"{\"entries\": [{\"id\": \"x\"]]}", false},
      {"{\"entries\": [{\"id\": \"x\"}]", false},
      {"{\"entries\": [{\"id\": \"x\"}]} x", false},
      {"{\"entries\": [{\"id\": \"x\"}]}{}", false},
      {"{\"entries\": [{\"id\": \"x\", \"soon\": tru}]}", false},
      {"{\"schema\": 01, \"entries\": [{\"id\": \"x\"}]}", false},
      {"{\"schema\": 2.5, \"entries\": [{\"id\": \"x\"}]}", false},
      {"{\"x\": [1,, \"entries\": [{\"id\": \"x\"}]}", false},
      {"{\"x\": \"a\x01\", \"entries\": [{\"id\": \"x\"}]}", false},
      {"{\"entries\": [{\"id\": \"x\\\"]}\"}]}", true},
      {R"({"entries": [{"id": "x\\"}, {"id": "\\\\\"]},{\\"}, {"id": "\\\\"}]})", true},
      {"{\"entries\": [{\"id\": \"x\\q\"}]}", false},
      {"{\"entries\" [{\"id\": \"x\"}]}", false},
      {"{\"entries\": [{\"id\": \"x\"}] \"schema\": 1}", false},
  };
  for (const auto& c : cases) {
    // The tree route is the reference: its catalogue or its error is what parse_catalog must
    // return at the end of the loop.
    const auto whole = parse_catalog_tree(c.text);
    const auto parts = read_catalog_in_parts(c.text);
    EXPECT_EQ(parts.has_value(), c.in_parts) << c.text;
    if (parts) {
      // This reads the tree without the check for missing entries, so it can be compared with the
      // parts even for "{}", where the full parse gives an error.
      const auto tree = read_json(c.text, read_catalog);
      ASSERT_TRUE(tree) << c.text << ": " << tree.error();
      EXPECT_EQ(*parts, *tree) << c.text;
      // Comparing the printed text as well catches differences that equality lets through, such as
      // -0.0 against 0.0 inside art.
      EXPECT_EQ(to_ordered_json(*parts).dump(), to_ordered_json(*tree).dump()) << c.text;
    }
    // The comparison covers failures too, so both routes must agree on the error text as well as
    // on the records.
    EXPECT_EQ(parse_catalog(c.text), whole) << c.text;
  }
}

TEST(ParseCatalog, DocumentFields) {
  // A null suite or generated_at counts as absent, a negative schema is allowed, and the unknown
  // key in the release row is skipped.
  auto c = parse_catalog(
      " {\"suite\": null, \"schema\": -3, \"generated_at\": \"2025-01-01\", \"entries\": [{\"id\": \"a\"}, "
      "{\"id\": \"a\"}], \"release_history\": [{\"id\": \"norv-suite\", \"version\": \"0.11.6\", \"junk\": 1}]}\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->suite);
  EXPECT_EQ(c->schema, -3);
  EXPECT_EQ(c->generated_at, "2025-01-01");
  EXPECT_EQ(c->entries.size(), 2u);  // ids are not checked for uniqueness
  ASSERT_EQ(c->release_history.size(), 1u);
  EXPECT_EQ(c->release_history[0].version, "0.11.6");

  auto no_schema = parse_catalog(with_entry("{\"id\": \"x\"}"));
  ASSERT_TRUE(no_schema);
  // A missing schema becomes 0 and is not an error.
  EXPECT_EQ(no_schema->schema, 0);
}

TEST(ReadEntry, Fields) {
  // Leaving out name, kind, mode or order is fine, but writing null for them is an error. The
  // wording for large numbers depends on how they are held: 9223372036854775808 still fits u64 and
  // is an "invalid value" integer, while 18446744073709551616 does not fit, becomes a floating
  // point number and is an "invalid type". Reading stops at the first problem, so a null id is
  // reported before its duplicate is seen.
  const ErrorCase cases[] = {
      {"{}", "missing field `id`"},
      {"{\"ID\": \"x\"}", "missing field `id`"},
      {"[]", "invalid length 0, expected struct Entry with 29 elements"},
      {"\"x\"", "invalid type: string \"x\", expected struct Entry"},
      {"{\"id\": \"x\", \"name\": null}", "invalid type: null, expected a string"},
      {"{\"id\": \"x\", \"kind\": null}", "invalid type: null, expected a string"},
      {"{\"id\": \"x\", \"mode\": null}", "invalid type: null, expected a string"},
      {"{\"id\": \"x\", \"order\": 9223372036854775808}", "invalid value: integer `9223372036854775808`, expected i64"},
      {"{\"id\": \"x\", \"order\": 3.0}", "invalid type: floating point `3.0`, expected i64"},
      {"{\"id\": \"x\", \"order\": 1e3}", "invalid type: floating point `1000.0`, expected i64"},
      {"{\"id\": \"x\", \"order\": 18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {"{\"id\": \"x\", \"order\": null}", "invalid type: null, expected i64"},
      {"{\"id\": \"x\", \"soon\": \"true\"}", "invalid type: string \"true\", expected a boolean"},
      {"{\"id\": \"x\", \"links\": {}}", "invalid type: map, expected a sequence"},
      {"{\"id\": \"x\", \"features\": [\"a\", null]}", "invalid type: null, expected a string"},
      {"{\"id\": null, \"id\": \"x\"}", "invalid type: null, expected a string"},
      {"{\"id\": \"y\", \"id\": \"x\"}", "duplicate field `id`"},
      {"{\"id\": \"x\", \"save_data\": [{\"exclude\": null}]}", "invalid type: null, expected a sequence"},
      {"{\"id\": \"x\", \"save_data\": [5]}", "invalid type: integer `5`, expected struct SaveItem"},
      {"{\"id\": \"x\", \"save_data\": [[\"l\", \"p\", \"k\", null, null, [], 7]]}", "trailing characters"},
      {"{\"id\": \"x\", \"targets\": [null]}", "invalid type: null, expected struct Target"},
      {"{\"id\": \"x\", \"release\": \"1.0\"}", "invalid type: string \"1.0\", expected struct Release"},
      {"{\"id\": \"x\", \"release\": {\"version\": 3}}", "invalid type: integer `3`, expected a string"},
      {"{\"id\": \"x\", \"update\": {\"channel\": null}}", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = entry_of(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(message_of(r.error()), c.error) << c.text;
  }

  // id, name, kind, order, blurb, engine, repo, mode, then 21 optional fields.
  std::string thirty = "[\"x\", \"\", \"\", 0, null, null, null, \"\"";
  // Eight values are already there and the loop adds 22 more, giving 30, one more than an entry
  // has fields.
  for (int i = 8; i < 30; ++i) thirty += ", null";
  thirty += "]";
  auto too_long = entry_of(thirty);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(message_of(too_long.error()), "trailing characters");
  // The last seven characters are ", null]", so cutting them and closing the list again leaves 29
  // values.
  std::string twenty_nine = thirty.substr(0, thirty.size() - 7) + "]";
  // The 29th value (goes_well_with) is a list, so null there is none.
  EXPECT_TRUE(entry_of(twenty_nine)) << twenty_nine;
}

TEST(ReadEntry, DefaultsAndHeldValues) {
  // Unknown keys are skipped whatever they hold. "Name" is one of them because of its capital;
  // taken as name, its number would fail the entry.
  auto plain = entry_of("{\"id\": \"x\", \"slug\": [1, {\"a\": 2}], \"description\": null, \"Name\": 5}");
  ASSERT_TRUE(plain) << plain.error();
  Entry expected;
  expected.id = "x";
  EXPECT_EQ(*plain, expected);
  // The list form may stop early, and the fields not reached keep their defaults.
  auto array_form = entry_of("[\"x\"]");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, expected);

  auto e = entry_of(
      "{\"id\": \"x\", \"order\": -5, \"soon\": null, \"art\": null, \"whats_new\": {\"b\": 1, \"a\": [true], \"b\": 2},"
      " \"links\": [null, 3, \"x\", {\"label\": \"a\", \"url\": \"b\"}], \"features\": [], \"save_data\": [{}, [\"a\", \"b\"]],"
      " \"targets\": null, \"bundle_ids\": [\"digital.norv.x\"]}");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->order, -5);
  EXPECT_FALSE(e->soon);
  EXPECT_FALSE(e->art);
  // Free-form JSON keeps the last value of a repeated key and prints its keys sorted, so b, a, b
  // comes out as a, b with b equal to 2.
  EXPECT_EQ(e->whats_new->dump(), "{\"a\":[true],\"b\":2}");
  ASSERT_EQ(e->links->size(), 4u);
  // Links are held as raw JSON and their elements are not checked, so null, a number and a plain
  // string all survive.
  EXPECT_TRUE((*e->links)[0].is_null());
  EXPECT_EQ((*e->links)[3].dump(), "{\"label\":\"a\",\"url\":\"b\"}");
  // An empty list stays a present, empty value, distinct from null, which reads as absent.
  EXPECT_TRUE(e->features && e->features->empty());
  ASSERT_EQ(e->save_data->size(), 2u);
  // An empty object gives an item with default fields, and the two-value list after it fills label
  // and path by position.
  EXPECT_EQ((*e->save_data)[0], SaveItem{});
  EXPECT_EQ((*e->save_data)[1].label, "a");
  EXPECT_EQ((*e->save_data)[1].path, "b");
  EXPECT_TRUE((*e->save_data)[1].exclude.empty());
  EXPECT_FALSE(e->targets);

  // Any kind of JSON value but null is kept in art, including false, which must not be mistaken
  // for absent.
  for (const char* art : {"{\"k\": 1}", "[1]", "\"s\"", "2", "false"}) {
    auto held = entry_of(std::string("{\"id\": \"x\", \"art\": ") + art + "}");
    ASSERT_TRUE(held && held->art) << art;
    EXPECT_EQ(held->art->dump(), JsonAny::parse(art).dump()) << art;
  }
  auto biggest = entry_of("{\"id\": \"x\", \"order\": 9223372036854775807}");
  ASSERT_TRUE(biggest);
  // The largest i64 is still accepted; one more is the error case in the test above.
  EXPECT_EQ(biggest->order, INT64_MAX);
}

// The row comes first in the document and starts at column 22, so an error column is 21 plus the
// position inside the row. The extra entry is needed because a document without entries is
// refused.
Result<ReleaseRecord> record_of(const std::string& row) {
  auto c = parse_catalog("{\"release_history\": [" + row + "], \"entries\": [{\"id\": \"x\"}]}");
  if (!c) return fail(c.error());
  return c->release_history.at(0);
}

TEST(ReadReleaseRecord, IdFirstThenReleaseFields) {
  // The id is handled while the row is read, the release fields after all of it has been gathered.
  // A repeated id is therefore reported at the repeated key (21 + 16 = 37), but a repeated version
  // at the end of the last value (21 + 42 = 63). Without an id, the missing id hides the repeated
  // version. For the same reason the wrong version type is reported at column 45 and not at the
  // number itself.
  const ErrorCase cases[] = {
      {"{\"version\": \"1\", \"version\": \"2\"}", "missing field `id` at line 1 column 52"},
      {"{\"id\": \"a\", \"version\": \"1\", \"version\": \"2\"}", "duplicate field `version` at line 1 column 63"},
      {"{\"id\": \"a\", \"id\": \"b\"}", "duplicate field `id` at line 1 column 37"},
      {"{\"version\": 3, \"id\": \"a\"}", "invalid type: integer `3`, expected a string at line 1 column 45"},
  };
  for (const auto& c : cases) {
    auto r = record_of(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), "catalog is not valid JSON: " + c.error) << c.text;
  }
  // Unknown keys may repeat with different types, notes keep their spaces, and a numeric build is
  // turned into text.
  auto r = record_of("{\"notes\": \" n \", \"other\": [1], \"id\": \"a\", \"build\": 42, \"other\": 2}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->notes, " n ");
  EXPECT_EQ(r->build, "42");
}

TEST(ReleaseText, BuildIsLenient) {
  // Numbers become text in their shortest form, so 2.50 gives 2.5 while 3.0 keeps its decimal.
  // Strings are trimmed, also of Unicode spaces such as U+00A0 and U+3000, and a blank one counts
  // as no build. Other types give no value instead of an error.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"42", "42"},      {"-7", "-7"},      {"\" 7 \"", "7"},     {"\"   \"", std::nullopt},
      {"true", std::nullopt}, {"[1]", std::nullopt}, {"{}", std::nullopt}, {"null", std::nullopt},
      {"2.50", "2.5"},   {"3.0", "3.0"},    {"\"\\u00a0b\\u3000\"", "b"},
  };
  for (const auto& [json, text] : cases) {
    auto v = parse_json(json);
    ASSERT_TRUE(v) << json;
    EXPECT_EQ(release_text(&*v), text) << json;
    // Repeats the value inside an entry, to show that an odd build does not fail the whole
    // catalogue.
    auto e = entry_of(std::string("{\"id\": \"x\", \"release\": {\"build\": ") + json + "}}");
    ASSERT_TRUE(e) << json;
    EXPECT_EQ(e->release->build, text) << json;
  }
  // A null pointer stands for a field that is not there.
  EXPECT_EQ(release_text(nullptr), std::nullopt);
}

// The wrapper writes a targets list with the given element in it, so the list and its first
// element exist whenever parsing succeeds.
Result<Target> target_of(const std::string& target) {
  auto e = entry_of("{\"id\": \"x\", \"targets\": [" + target + "]}");
  if (!e) return fail(e.error());
  return e->targets->at(0);
}

TEST(ReadTarget, Fields) {
  // A negative size is the right type with a wrong value, a fraction is the wrong type. The last
  // case has 13 values for the 12 fields of a target.
  const ErrorCase cases[] = {
      {"{\"size\": -1}", "invalid value: integer `-1`, expected u64"},
      {"{\"size\": 1.5}", "invalid type: floating point `1.5`, expected u64"},
      {"{\"platform\": null}", "invalid type: null, expected a string"},
      {"{\"notarized\": \"yes\"}", "invalid type: string \"yes\", expected a boolean"},
      {"[\"a\", null, null, null, null, null, null, null, null, null, null, null, null]", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = target_of(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(message_of(r.error()), c.error) << c.text;
  }
  auto none = target_of("{\"size\": null, \"label\": \"L\"}");
  ASSERT_TRUE(none);
  // A missing platform is an empty string, while the other fields checked here are absent.
  EXPECT_EQ(none->platform, "");
  EXPECT_FALSE(none->size);
  auto pair = target_of("[\"windows-x86_64\", \"Windows x64\"]");
  ASSERT_TRUE(pair);
  Target expected;
  expected.platform = "windows-x86_64";
  expected.label = "Windows x64";
  EXPECT_EQ(*pair, expected);
}

TEST(TargetField, ExactNames) {
  // Names must match exactly: a capital letter, or "notes" for note, gives no field.
  EXPECT_EQ(target_field("platform"), TargetField::platform);
  EXPECT_EQ(target_field("signing_label"), TargetField::signing_label);
  EXPECT_EQ(target_field("note"), TargetField::note);
  EXPECT_EQ(target_field("Platform"), std::nullopt);
  EXPECT_EQ(target_field("notes"), std::nullopt);
}

// The tests look at whether an address is present, not at what it is, so a flag is enough.
Target make_target(std::string platform, std::optional<std::string> kind, bool url) {
  Target t;
  t.platform = std::move(platform);
  t.kind = std::move(kind);
  if (url) t.url = "https://example.invalid/x";
  return t;
}

TEST(TargetTests, WindowsAndMac) {
  struct Case {
    Target target;
    bool windows, mac;
  };
  // A Windows target needs a matching platform, an address and the kind exe, zip or nsis; msi does
  // not count. A longer platform such as windows-x86_64-gnu still does. A Mac target needs a
  // darwin platform, an address and the kind dmg or tar.gz. Case matters in both platform and
  // kind.
  const Case cases[] = {
      {make_target("windows-x86_64-gnu", "exe", true), true, false},
      {make_target("windows-x86_64", "zip", true), true, false},
      {make_target("windows-x86_64", "nsis", true), true, false},
      {make_target("windows-x86_64", "msi", true), false, false},
      {make_target("windows-x86_64", "exe", false), false, false},
      {make_target("windows-x86_64", std::nullopt, true), false, false},
      {make_target("Windows-x86_64", "exe", true), false, false},
      {make_target("darwin-aarch64", "dmg", true), false, true},
      {make_target("darwin-x86_64", "tar.gz", true), false, true},
      {make_target("darwin-aarch64", "DMG", true), false, false},
      {make_target("darwin-aarch64", "dmg", false), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_windows_target(c.target), c.windows) << c.target.platform << " " << c.target.kind.value_or("-");
    EXPECT_EQ(is_mac_target(c.target), c.mac) << c.target.platform << " " << c.target.kind.value_or("-");
  }
}

TEST(SelfUpdating, UpdateChannelThenFirstMacTarget) {
  const char* gz = "{\"platform\": \"darwin-aarch64\", \"kind\": \"tar.gz\", \"url\": \"u\"}";
  const char* dmg = "{\"platform\": \"darwin-aarch64\", \"kind\": \"dmg\", \"url\": \"u\"}";
  // The second string is the expected answer, "1" for true, since the array holds strings alone. A
  // present update channel decides by itself, so "stable" gives false even beside a tar.gz.
  // Without one the first Mac target decides: tar.gz before dmg is true, dmg before tar.gz is
  // false.
  const std::string cases_text[][2] = {
      {"{\"id\": \"x\", \"update\": {\"channel\": \"self\"}}", "1"},
      {std::string("{\"id\": \"x\", \"update\": {\"channel\": \"stable\"}, \"targets\": [") + gz + "]}", "0"},
      {std::string("{\"id\": \"x\", \"targets\": [") + gz + ", " + dmg + "]}", "1"},
      {std::string("{\"id\": \"x\", \"targets\": [") + dmg + ", " + gz + "]}", "0"},
      {"{\"id\": \"x\", \"targets\": []}", "0"},
      {"{\"id\": \"x\"}", "0"},
  };
  for (const auto& c : cases_text) {
    auto e = entry_of(c[0]);
    ASSERT_TRUE(e) << c[0];
    EXPECT_EQ(is_self_updating(*e), c[1] == "1") << c[0];
  }
}

TEST(Writers, EntryKeysInOrderWithNullsAndOmissions) {
  // The keys are given in a different order from the one expected below, which shows that the
  // writer follows its own fixed order.
  auto c = parse_catalog(
      "{\"entries\": [{\"id\": \"x\", \"soon\": false, \"art\": {\"b\": 1, \"a\": 2}, \"targets\": [{\"platform\": \"p\"}],"
      " \"save_data\": [{}]}]}");
  ASSERT_TRUE(c) << c.error();
  // Absent fields are treated in two ways: blurb, release and bundle_ids are written as null,
  // while suite, links, features and whats_new leave no key at all. A soon of false is a value and
  // is written. The keys inside art come out sorted, a before b.
  EXPECT_EQ(to_ordered_json(*c).dump(),
            "{\"release_history\":[],\"schema\":0,\"generated_at\":null,\"entries\":[{\"id\":\"x\",\"name\":\"\","
            "\"kind\":\"\",\"order\":0,\"blurb\":null,\"engine\":null,\"repo\":null,\"mode\":\"\",\"url\":null,"
            "\"how_to_run_today\":null,\"release\":null,\"badge\":null,\"targets\":[{\"platform\":\"p\",\"label\":null,"
            "\"url\":null,\"file\":null,\"kind\":null,\"size\":null,\"sha256\":null,\"signing\":null,"
            "\"signing_label\":null,\"team_id\":null,\"notarized\":null,\"note\":null}],\"save_data\":[{\"label\":\"\","
            "\"path\":\"\",\"kind\":\"\",\"names_profiles_in\":null,\"profile_key\":null,\"exclude\":[]}],"
            "\"bundle_ids\":null,\"update\":null,\"art\":{\"a\":2,\"b\":1},\"soon\":false}]}");
}

}  // namespace
}  // namespace norv::catalog
