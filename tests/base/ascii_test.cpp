#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(AsciiLower, OnlyAToZChange) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"HTTPS://Example.NET", "https://example.net"},
      {"already lower 123", "already lower 123"},
      {"@[`{", "@[`{"},                 // the neighbours of A-Z and a-z
      {"ÉCOLE Ä", "École Ä"},          // UTF-8 left alone: bytes above 0x7F are not letters here
      {std::string("N\0UL", 4), std::string("n\0ul", 4)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ascii_lower(in), want) << in;
}

TEST(AsciiIequals, IgnoresOnlyAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"LOCATION", "location", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"É", "é", false},  // not ASCII
      {"[", "{", false},  // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

TEST(HexValue, DigitsOfEitherCase) {
  const std::pair<char, int> cases[] = {
      {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xC3', -1},
  };
  for (const auto& [c, want] : cases) {
    EXPECT_EQ(hex_value(c), want) << c;
    EXPECT_EQ(is_hex_digit(c), want >= 0) << c;
  }
}

}  // namespace
}  // namespace norv
