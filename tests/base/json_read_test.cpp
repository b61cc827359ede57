/*
 * Checks the JSON reader from raw text up to typed records. parse_json turns text into a document
 * of JsonValue nodes or an error string with line and column, and to_json and from_json convert
 * between that tree and the generic form. On top of it, read_json takes text and a reader
 * function; read_probe and read_probes are such readers, built on read_record, read_list and
 * read_value. Strings may be views into the text they were parsed from, so several tests watch who
 * owns the bytes and whether they outlive the source.
 */
#include "base/json_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace norv {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // empty: must parse
};

TEST(JsonRead, SyntaxDiagnosticsWithPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"[truE]", "expected ident at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,\n  +1]", "expected value at line 2 column 3"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {std::string(127, '[') + std::string(127, ']'), ""},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '['), "EOF while parsing a list at line 1 column 127"},
      {" \t\r\n{\"a\" : [ true , false , null , -0.5e2 , \"\\u00e9\\ud83d\\ude00\" ] }\n", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    if (c.error.empty()) {
      // The text after << is built only when the check fails, so r.error() is not asked of a
      // successful result.
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonRead, ValuesKeepOrderPositionsAndRepeatedKeys) {
  auto r = parse_json("{\"b\": 1, \"a\": \"x\\n\\u00e9\", \"b\": [2, -3, 2.5, 18446744073709551615, 18446744073709551616]}");
  ASSERT_TRUE(r) << r.error();
  const JsonValue& v = *r;
  ASSERT_EQ(v.keys.size(), 3u);
  EXPECT_EQ(v.keys[0].text, "b");
  EXPECT_EQ(v.keys[1].text, "a");
  EXPECT_EQ(v.keys[2].text, "b");
  EXPECT_EQ(v.items[1].text, "x\n\xC3\xA9");
  // A zero-based offset, here of the value's opening quote: the key's opening quote is at 9 and
  // its colon at 12.
  EXPECT_EQ(v.items[1].begin, 14u);
  EXPECT_EQ(v.get("b"), &v.items[2]);  // the last of repeated keys
  const auto& list = v.items[2].items;
  EXPECT_EQ(list[0].uint, 2u);
  EXPECT_TRUE(list[1].negative);
  EXPECT_EQ(list[1].sint, -3);
  EXPECT_EQ(list[2].kind, JsonKind::floating);
  EXPECT_EQ(list[3].uint, UINT64_MAX);
  EXPECT_EQ(list[4].kind, JsonKind::floating);  // beyond u64 reads as a float

  // The generic form is ordered by key and keeps the last of repeated keys.
  EXPECT_EQ(to_json(v).dump(), "{\"a\":\"x\\né\",\"b\":[2,-3,2.5,18446744073709551615,1.8446744073709552e+19]}");
}

// Strings without escapes are views into the text; strings with escapes are
// decoded apart. Either kind, beside the other, must read back exactly.
TEST(JsonRead, PlainAndEscapedStringsSideBySide) {
  struct Case {
    const char* text;       // a one-member object
    const char* key;
    const char* value;
    bool key_in_text;       // the key is a view into the text
    bool value_in_text;
  };
  const Case cases[] = {
      {R"({"a": "b"})", "a", "b", true, true},
      {R"({"a\u0062": "c"})", "ab", "c", false, true},
      {R"({"a": "x\ty"})", "a", "x\ty", true, false},
      {R"({"": ""})", "", "", true, true},
      {R"({"\"": "\\"})", "\"", "\\", false, false},
      {"{\"\xC3\xA9t\xC3\xA9\": \"caf\xC3\xA9 \\u00e9\"}", "\xC3\xA9t\xC3\xA9", "caf\xC3\xA9 \xC3\xA9", true, false},
      {R"({"long\/key that runs past thirty-two bytes": "a value that is also longer than thirty-two bytes\n"})",
       "long/key that runs past thirty-two bytes", "a value that is also longer than thirty-two bytes\n", false, false},
  };
  for (const auto& c : cases) {
    // The views in the tree point into this string, and in_text compares addresses with it, so it
    // must stay alive and unchanged through the checks.
    const std::string text = c.text;
    JsonTree tree = parse_json_tree(text);
    ASSERT_FALSE(tree.error) << c.text;
    const JsonValue& v = tree.root;
    ASSERT_EQ(v.keys.size(), 1u) << c.text;
    EXPECT_EQ(v.keys[0].text, c.key) << c.text;
    EXPECT_EQ(v.items[0].text, c.value) << c.text;
    // True if the whole view lies within the source text. An empty view gives false, which is why
    // the checks below skip empty keys and values; the flags of the {"": ""} case are not
    // compared.
    auto in_text = [&](std::string_view s) {
      return !s.empty() && s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size();
    };
    if (*c.key) {
      EXPECT_EQ(in_text(v.keys[0].text), c.key_in_text) << c.text;
    }
    if (*c.value) {
      EXPECT_EQ(in_text(v.items[0].text), c.value_in_text) << c.text;
    }
  }
}

// A document keeps its own copy of the text and its tree: it, its copies
// and values taken from it stay whole after the text and the original are
// gone (the text is overwritten first, so a view left into it would show).
TEST(JsonRead, DocumentsOutliveTheirText) {
  std::optional<JsonDocument> kept;
  {
    std::string text = R"({"id": "plain", "note": "esc\"aped", "list": [1, "two", {"k": "v"}]})";
    auto doc = parse_json(text);
    ASSERT_TRUE(doc) << doc.error();
    JsonDocument copy = *doc;
    std::fill(text.begin(), text.end(), 'x');
    doc = parse_json("{}");  // the original goes
    kept = copy;
  }
  // kept is declared outside the block, so text, doc and copy have all been destroyed by this
  // point.
  const JsonValue& v = *kept;
  ASSERT_NE(v.get("id"), nullptr);
  EXPECT_EQ(v.get("id")->text, "plain");
  EXPECT_EQ(v.get("note")->text, "esc\"aped");
  const JsonValue* list = v.get("list");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 3u);
  EXPECT_EQ(list->items[1].text, "two");
  EXPECT_EQ(list->items[2].get("k")->text, "v");

  // A tree built from a generic value owns its strings too.
  JsonDocument built = from_json(nlohmann::json::parse(R"({"a": ["b", {"c": "d"}]})"));
  // The generic value was a temporary and is gone by now, so this can read only what the document
  // holds itself.
  EXPECT_EQ(to_json(built).dump(), R"({"a":["b",{"c":"d"}]})");
}

// Lists are laid out one after another in the tree's memory, which grows in
// chunks; lists of every size around where a chunk fills or a list gets a
// chunk of its own must keep their elements, keys and order.
TEST(JsonRead, ListsOfEverySizeKeepTheirElements) {
  const size_t sizes[] = {0, 1, 2, 3, 50, 101, 102, 103, 205, 400, 3275, 3276, 3277, 3278, 7000};
  std::string text = "[";
  for (size_t n : sizes) {
    if (text.size() > 1) text += ",";
    // An array of n strings, then an object of n members, the even ones escaped.
    text += "[";
    // For n = 3 this adds "s0\n","s1","s2\n" with the backslashes still in the text, so decoded
    // strings and plain views alternate in one list.
    for (size_t k = 0; k < n; ++k) text += fmt::format("{}\"s{}{}\"", k ? "," : "", k, k % 2 ? "" : "\\n");
    text += "],{";
    for (size_t k = 0; k < n; ++k) text += fmt::format("{}\"k{}{}\":{}", k ? "," : "", k, k % 2 ? "" : "\\t", k);
    text += "}";
  }
  text += "]";
  auto doc = parse_json(text);
  ASSERT_TRUE(doc) << doc.error();
  // Each size gave an array and an object, so 15 sizes make 30 elements; size 50, at index 4, is
  // found at 8 and 9.
  ASSERT_EQ(doc->items.size(), 2 * std::size(sizes));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const size_t n = sizes[i];
    const JsonValue& array = doc->items[2 * i];
    const JsonValue& object = doc->items[2 * i + 1];
    ASSERT_EQ(array.items.size(), n);
    ASSERT_EQ(object.items.size(), n);
    ASSERT_EQ(object.keys.size(), n);
    for (size_t k = 0; k < n; ++k) {
      ASSERT_EQ(array.items[k].text, fmt::format("s{}{}", k, k % 2 ? "" : "\n")) << n;
      ASSERT_EQ(object.keys[k].text, fmt::format("k{}{}", k, k % 2 ? "" : "\t")) << n;
      ASSERT_EQ(object.items[k].uint, k) << n;
    }
  }
}

TEST(JsonRead, DoubleTextIsShortestWithPointOrExponent) {
  // A whole value keeps .0 so that it still reads as floating point. Large values switch to an
  // exponent between 1e15, written out in full, and 1e16; among small ones 0.0001 is written out
  // and 1.5e-7 is not. 1e20 needs no point, since the exponent already marks it.
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},   {3.0, "3.0"},      {-0.0, "-0.0"},    {0.1, "0.1"},   {1e20, "1e20"},
      {1.5e-7, "1.5e-7"}, {123456.0, "123456.0"}, {0.0001, "0.0001"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(json_double_text(d), text) << d;
}

TEST(JsonRead, DescribesFoundValues) {
  // Numbers are described by value and not by their source text, so 2.50 becomes 2.5. Strings are
  // quoted and escaped again, while lists and objects give just their kind.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-12", "integer `-12`"},
      {"2.50", "floating point `2.5`"},
      {"\"a\\\"b\\\\c\"", "string \"a\\\"b\\\\c\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, described] : cases) {
    auto v = parse_json(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(json_describe(*v), described) << text;
  }
}

// A small record to drive the record helpers: one required field, then
// optional ones of each kind.
struct Probe {
  std::string id;
  std::optional<std::string> label;
  int64_t order = 0;
  std::optional<uint64_t> size;
  std::optional<std::vector<std::string>> tags;
};

// The position here is the field number that read_record passes to the callback in read_probe, and
// also the element's place in the array form, so this order and the switch must change together.
constexpr std::array<std::string_view, 5> probe_fields = {"id", "label", "order", "size", "tags"};
// The 1 matches the single required field, id: {"id": "x"} reads, while {} is refused for the
// missing id.
constexpr RecordShape probe_shape{"Probe", probe_fields, 1};

// Starts from a default Probe and lets read_record drive: it finds the field by name or position,
// and the callback stores the value by type. Fields that are absent keep their defaults, such as
// order 0. On a failure the error is passed on in place of a half-filled Probe.
JsonResult<Probe> read_probe(const JsonValue& v) {
  Probe p;
  auto st = read_record(v, probe_shape, [&](size_t field, const JsonValue& value) -> JsonStatus {
    switch (field) {
      case 0: return read_value(value, p.id);
      case 1: return read_value(value, p.label);
      case 2: return read_value(value, p.order);
      case 3: return read_value(value, p.size);
      default: return read_value(value, p.tags);
    }
  });
  if (!st) return std::unexpected(st.error());
  return p;
}

JsonResult<std::vector<Probe>> read_probes(const JsonValue& v) {
  std::vector<Probe> out;
  // read_list hands over each element with a slot to fill and expects just a status, so
  // read_probe's result is split into the two: the error is returned, the record moved into p.
  auto st = read_list<Probe>(v, out, [](const JsonValue& x, Probe& p) -> JsonStatus {
    auto r = read_probe(x);
    if (!r) return std::unexpected(r.error());
    p = std::move(*r);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

TEST(JsonRecord, ReadingRules) {
  // A wrong scalar is reported at its last character, a wrong list or object just before its
  // opening bracket: null ends at column 11, while the map for tags opens at 21 and is reported at
  // 20. A missing field is reported at the character before the closing brace. A repeated known
  // field is refused at the closing quote of its second key even if the first value was null, but
  // unknown members may repeat.
  const SyntaxCase cases[] = {
      {"{\"id\": \"x\"}", ""},
      {"[\"x\", null, 3]", ""},
      {"{\"id\": \"x\", \"extra\": {\"deep\": [1]}, \"extra\": 2}", ""},
      {"{\"ID\": \"x\"}", "missing field `id` at line 1 column 10"},
      {"{}", "missing field `id` at line 1 column 1"},
      {"[]", "invalid length 0, expected struct Probe with 5 elements at line 1 column 1"},
      {"[\"x\", null, 0, null, null, 6]", "trailing characters at line 1 column 28"},
      {"[\"x\",]", "trailing comma at line 1 column 6"},
      {"{\"id\": null}", "invalid type: null, expected a string at line 1 column 11"},
      {"{\"label\": null, \"id\": \"x\", \"label\": \"y\"}", "duplicate field `label` at line 1 column 34"},
      {"{\"id\": \"x\", \"order\": 3.0}", "invalid type: floating point `3.0`, expected i64 at line 1 column 24"},
      {"{\"id\": \"x\", \"order\": 9223372036854775808}",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40"},
      {"{\"id\": \"x\", \"size\": -1}", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {"{\"id\": \"x\", \"tags\": {}}", "invalid type: map, expected a sequence at line 1 column 20"},
      {"{\"id\": \"x\", \"tags\": [\"a\", null]}", "invalid type: null, expected a string at line 1 column 30"},
      {"\"x\"", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      // The first error in document order wins: a record error before a
      // syntax error, and a syntax error before a later record error.
      {"{\"id\": 5, \"label\": tru", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {"{\"label\": tru, \"id\": 5}", "expected ident at line 1 column 14"},
      {"{\"id\": \"x\", \"extra\": [1, }", "expected value at line 1 column 26"},
      {"{\"id\": \"x\"} x", "trailing characters at line 1 column 13"},
      {"{\"id\": \"x\", \"label\": [1, 2", "invalid type: sequence, expected a string at line 1 column 21"},
  };
  for (const auto& c : cases) {
    // An unknown member is skipped by the record but its syntax still counts: [1, } under extra
    // fails at column 26.
    auto r = read_json(c.text, read_probe);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  // No names are given, so the position decides: -4 goes to order as the third element, and the
  // one-element list to tags as the fifth.
  auto r = read_json("[\"x\", \"lbl\", -4, 10, [\"t\"]]", read_probe);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, "x");
  EXPECT_EQ(r->label, "lbl");
  EXPECT_EQ(r->order, -4);
  EXPECT_EQ(r->size, 10u);
  EXPECT_EQ(r->tags, std::vector<std::string>{"t"});
}

TEST(JsonRecord, ListsStopAtTheFirstBadElement) {
  auto r = read_json("[{\"id\": \"a\"},\n null]", read_probes);
  ASSERT_FALSE(r);
  // The column starts again after the newline: the space is 1 and null ends at 5.
  EXPECT_EQ(r.error(), "invalid type: null, expected struct Probe at line 2 column 5");
  auto ok = read_json("[[\"a\"], {\"id\": \"b\"}]", read_probes);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
}

TEST(JsonRecord, UnknownMembersCanBeSetAside) {
  std::vector<std::string> unknown;
  auto v = parse_json("{\"z\": 1, \"id\": \"x\", \"z\": 2}");
  ASSERT_TRUE(v);
  std::string id;
  // The field number is ignored since id is the one known member in this text. The second callback
  // receives members outside probe_shape; both z members reach it in text order, so repeats are
  // neither refused nor merged.
  auto st = read_record(
      *v, probe_shape, [&](size_t, const JsonValue& value) { return read_value(value, id); },
      [&](const JsonKey& key, const JsonValue& value) -> JsonStatus {
        unknown.push_back(std::string(key.text) + "=" + std::to_string(value.uint));
        return {};
      });
  ASSERT_TRUE(st);
  EXPECT_EQ(id, "x");
  EXPECT_EQ(unknown, (std::vector<std::string>{"z=1", "z=2"}));
}

}  // namespace
}  // namespace norv
