#include "base/json_out.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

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

TEST(ValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xef\xbf\xbd";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xc3", r},                       // truncated two-byte
      {"\xe2\x80", r},                   // truncated three-byte: one replacement
      {"\xe2\x80x", r + "x"},
      {"\xc0\xaf", r + r},               // overlong: each byte invalid
      {"\xed\xa0\x80", r + r + r},       // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out);
}

// The in-place check agrees with the repair, also where a bad byte sits
// inside or right after a run of plain ASCII read eight bytes at a time.
TEST(ValidUtf8, CheckInPlaceAgreesWithTheRepair) {
  const std::string ascii = "abcdefghijklmnop";
  const std::vector<std::string> pieces = {"", "\xc3\xa9", "\xc3", "\xe2\x80", "\xc0\xaf", "\xed\xa0\x80",
                                           "\xf0\x9f\x98\x80", "\xf4\x90\x80\x80", "\x80", "\xff"};
  for (const auto& piece : pieces) {
    for (size_t at = 0; at <= ascii.size(); ++at) {
      const std::string text = ascii.substr(0, at) + piece + ascii.substr(at);
      EXPECT_EQ(is_valid_utf8(text), to_valid_utf8(text) == text) << "piece at " << at;
    }
  }
}

}  // namespace
}  // namespace norv
