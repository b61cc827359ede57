/*
 * Checks the pretty printer in two forms: pretty_json, which returns the whole text, and
 * PrettyJsonWriter, which hands the text to a callback in pieces. The first tests pin the layout
 * and escapes of pretty_json with literal text; the writer test then takes pretty_json's result as
 * its reference. write_split varies how much of a document is opened by hand, and the last test
 * has the callback refuse a piece.
 */
#include "base/json_out.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv {
namespace {

TEST(PrettyJson, WritesMembersInOrderWithTwoSpaceIndent) {
  ordered_json doc;
  doc["zeta"] = 1;
  doc["alpha"] = ordered_json::array({true, nullptr});
  doc["empty_list"] = ordered_json::array();
  doc["empty_obj"] = ordered_json::object();
  EXPECT_EQ(pretty_json(doc),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {}\n"
            "}\n");
}

TEST(PrettyJson, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  };
  // An invalid byte comes out as U+FFFD, so \xff becomes the three bytes ef bf bd, while 0x7f and
  // valid multi-byte characters pass unchanged.
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"/ < > & \x7f", "\"/ < > & \x7f\""},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82\""},
      {"bad \xff end", "\"bad \xef\xbf\xbd end\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pretty_json(ordered_json(c.in)), c.out + "\n") << c.in;
  }
}

// Writes a document through the piece writer, opening containers by hand
// down to `split` levels and dumping whatever lies deeper whole.
void write_split(PrettyJsonWriter& out, const ordered_json& v, int split) {
  // With split 1 the root is opened here and its members go whole to value(); scalars go there at
  // any depth.
  if (split <= 0 || !v.is_structured()) {
    out.value(v);
    return;
  }
  if (v.is_object()) {
    out.begin_object();
    for (const auto& [k, item] : v.items()) {
      out.key(k);
      write_split(out, item, split - 1);
    }
  } else {
    out.begin_array();
    for (const auto& item : v) write_split(out, item, split - 1);
  }
  out.end();
}

TEST(PrettyJsonWriter, WritesPrettyJsonsTextInPiecesThatNeverSplitACharacter) {
  const ordered_json docs[] = {
      ordered_json::parse(R"({"a": {}, "b": [], "c": [[], {}, [[]]], "d": {"e": {"f": []}}})"),
      ordered_json::parse(R"([18446744073709551615, -9223372036854775808, 0, -0.0, 1.5e-7, 1e300, 0.1, 3.0])"),
      ordered_json{{"caf\xc3\xa9 \xe2\x80\x94", "\xf0\x9f\x99\x82 \"q\" \\ \x01\x1f\t\n/\x7f"},
                   {"bad \xff", "also \xc3 bad"},
                   {"", ordered_json::array({nullptr, true, false, ""})}},
      ordered_json("lone string"),
      ordered_json(7),
      ordered_json::object(),
      ordered_json::array(),
  };
  for (const auto& doc : docs) {
    const std::string want = pretty_json(doc);
    // 0 dumps a document whole; 8 is deeper than these documents nest, so each container is opened
    // by hand.
    for (int split : {0, 1, 2, 8}) {
      // A size of 1 is smaller than a multi-byte character, and 1 << 20 exceeds the length of
      // these documents.
      for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
        std::vector<std::string> pieces;
        PrettyJsonWriter out([&](std::string_view p) {
          pieces.emplace_back(p);
          return true;
        }, piece);
        write_split(out, doc, split);
        ASSERT_TRUE(out.finish());
        std::string got;
        for (const auto& p : pieces) {
          EXPECT_TRUE(is_valid_utf8(p)) << want;
          got += p;
        }
        EXPECT_EQ(got, want) << "split " << split << ", pieces of " << piece;
      }
    }
  }
  // A generic value (keys sorted) prints as its ordered copy does.
  const json plain = json::parse(R"({"b": 1, "a": [2.5, {"d": null, "c": "x"}]})");
  std::string got;
  PrettyJsonWriter out([&](std::string_view p) {
    got += p;
    return true;
  });
  // The hand-opened array puts the value one level deep, so its indentation must start from there.
  out.begin_array();
  out.value(plain);
  out.end();
  ASSERT_TRUE(out.finish());
  EXPECT_EQ(got, pretty_json(ordered_json::array({ordered_json(plain)})));
}

TEST(PrettyJsonWriter, StopsAtTheFirstRefusedPiece) {
  int offered = 0;
  // The callback accepts piece 1 (1 < 2) and refuses piece 2; a writer that kept offering would
  // raise the count past 2.
  PrettyJsonWriter out([&](std::string_view) { return ++offered < 2; }, 1);
  out.begin_array();
  for (int i = 0; i < 10; ++i) out.value(ordered_json(i));
  out.end();
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(offered, 2);
}

}  // namespace
}  // namespace norv
