#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norv {
namespace {

struct Case {
  std::string in, out;  // out: the text made valid
};
const std::string r = "\xef\xbf\xbd";
const Case cases[] = {
    {"", ""},
    {"plain", "plain"},
    {"\xc3\xa9", "\xc3\xa9"},
    {"\xe2\x82\xac", "\xe2\x82\xac"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"\xc3", r},                       // truncated two-byte
    {"\xe2\x80", r},                   // truncated three-byte: one replacement
    {"\xe2\x82", r},
    {"\xe2\x80x", r + "x"},
    {"\xc0\xaf", r + r},               // overlong: each byte invalid
    {"\xed\xa0\x80", r + r + r},       // surrogate
    {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    {"\x80\x80", r + r},
    {"ok\xff", "ok" + r},
};

TEST(ValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

TEST(ValidUtf8, ValidExactlyWhenNothingIsReplaced) {
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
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

TEST(Utf8CharAt, ScalarValueAndSizeOrOneReplacedByte) {
  struct At {
    std::string text;
    size_t i;
    char32_t value;
    size_t size;
  };
  const At cases[] = {
      {"a", 0, U'a', 1},
      {"\xc3\xa9", 0, U'\u00e9', 2},
      {"x\xe2\x82\xac", 1, U'\u20ac', 3},
      {"\xf0\x9f\x98\x80", 0, U'\U0001F600', 4},
      {"\xf4\x8f\xbf\xbf", 0, U'\U0010FFFF', 4},
      {"\xe2\x82", 0, U'\uFFFD', 1},  // truncated
      {"\xc0\xaf", 0, U'\uFFFD', 1},  // overlong
      {"\x85", 0, U'\uFFFD', 1},       // a lone continuation byte is no C1 control
      {"\xc3\xa9", 1, U'\uFFFD', 1},  // inside a character
  };
  for (const auto& c : cases) {
    Utf8Char got = utf8_char_at(c.text, c.i);
    EXPECT_EQ(got.value, c.value) << c.text << " at " << c.i;
    EXPECT_EQ(got.size, c.size) << c.text << " at " << c.i;
  }
}

}  // namespace
}  // namespace norv
