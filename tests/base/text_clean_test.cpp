/*
 * Checks the text helpers that count, trim, clean, change case and mask, mostly with tables of
 * input and expected output. The cases fix what counts as white space, as a control and as one
 * character, and what happens to bytes that are not UTF-8. clean_text brings these rules together,
 * and clean_field applies it to one member of a JSON object.
 */
#include "base/text_clean.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace norv {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Counts code points, not what a reader sees as one letter: "e" with a combining accent is 2. Each
// byte of a broken sequence counts by itself, so "a\xe2\x82" is 3, although to_valid_utf8 turns
// such a truncated pair into a single replacement.
TEST(Utf8CharCount, ScalarValuesAndEachInvalidByte) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"é😀z", 3}, {"e\u0301", 2}, {"\xff\xfe", 2}, {"a\xe2\x82", 3},
  };
  for (const auto& [in, n] : cases) EXPECT_EQ(utf8_char_count(in), n) << in;
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  const Case trims[] = {
      {"  a b  ", "a b"},
      {"\u00A0\u3000title\u2029", "title"},  // no-break, ideographic and paragraph spaces
      {"\t\r\n", ""},
      {"\u200Bx", "\u200Bx"},  // zero width space is not White_Space
      {"é", "é"},
      {"\u1680\u2000\u200A\u2028\u202F\u205F\x0b\x0c\u0085x\u180E", "x\u180E"},  // U+180E left White_Space
      {"", ""},
      {"\xa0x\x85", "\xa0x\x85"},  // lone bytes that are not UTF-8 are no white space
  };
  // Both trims must agree on where the text starts and ends. They differ in the bytes between:
  // trim_white_space returns them untouched, while trim_unicode_white_space also repairs them, so
  // "\xa0x\x85" comes back as x between two U+FFFD.
  for (const auto& c : trims) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
    EXPECT_EQ(trim_unicode_white_space(c.in), to_valid_utf8(c.out)) << c.in;
  }
}

TEST(ControlChar, C0DeleteAndC1Only) {
  const std::pair<char32_t, bool> cases[] = {
      {0x00, true},  {0x09, true},  {0x1F, true},  {0x20, false}, {0x7E, false}, {0x7F, true},
      {0x85, true},  {0x9F, true},  {0xA0, false}, {0x2028, false}, {0xFFFD, false},
  };
  for (const auto& [c, control] : cases) EXPECT_EQ(is_control_char(c), control) << static_cast<uint32_t>(c);
}

TEST(CleanText, ControlsAndWhiteSpaceBecomeSingleSpacesAndLongTextsEndInAnEllipsis) {
  struct Case {
    const char* what;
    std::string in;
    size_t limit;
    std::string out;
  };
  // The limit counts characters and includes the ellipsis: 130 letters with limit 120 become 119
  // letters plus the ellipsis, while exactly 120 stay whole. Inputs holding a NUL pass their
  // length explicitly, since the string constructor would otherwise stop at it.
  const Case cases[] = {
      {"tab and NUL between letters, spaces at the ends", std::string("  a\tb\0c  ", 9), 120, "a b c"},
      {"Unicode white space runs", "x\u00a0\u2003\u3000y\u2028z\u0085w", 120, "x y z w"},
      {"C1 controls", "a\u0080\u009fb\u007f", 120, "a b"},
      {"only white space and controls", std::string("\u00a0 \t\x01\n", 7), 120, ""},
      {"130 characters, limit 120", repeat("a", 130), 120, repeat("a", 119) + "\u2026"},
      {"exactly 120 kept whole", repeat("a", 120), 120, repeat("a", 120)},
      {"a cut never splits a multi-byte character", repeat("\u00e9", 50), 40, repeat("\u00e9", 39) + "\u2026"},
      {"a combining mark is one character", repeat("e\u0301", 3), 4, "e\u0301e\u2026"},
      {"zero-width space is not white space", "a\u200bb", 120, "a\u200bb"},
      {"invalid UTF-8 becomes U+FFFD", "a\xff" "b", 120, "a\ufffdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in, c.limit), c.out) << c.what;
}

TEST(CleanField, OnlyTextThatCleansToSomething) {
  // The result is empty for a blank string, a number, null, a missing key and a value that is not
  // an object at all, so a caller has just one case to handle.
  const nlohmann::json object = {{"t", "  hi  "}, {"blank", " \t "}, {"n", 5}, {"null", nullptr}};
  EXPECT_EQ(clean_field(object, "t", 10), "hi");
  EXPECT_EQ(clean_field(object, "blank", 10), std::nullopt);
  EXPECT_EQ(clean_field(object, "n", 10), std::nullopt);
  EXPECT_EQ(clean_field(object, "null", 10), std::nullopt);
  EXPECT_EQ(clean_field(object, "missing", 10), std::nullopt);
  EXPECT_EQ(clean_field(nlohmann::json::array(), "t", 10), std::nullopt);
}

TEST(UnicodeCase, FullMappingsNotJustAscii) {
  EXPECT_EQ(unicode_lower("ALICE@EXAMPLE.COM"), "alice@example.com");
  EXPECT_EQ(unicode_lower("\u00c9MILE@\u0130STANBUL"), "\u00e9mile@i\u0307stanbul");
  EXPECT_EQ(unicode_upper("stra\u00dfe"), "STRASSE");
  EXPECT_EQ(trim_unicode_white_space("\u3000 code\u00a0x \u2029"), "code\u00a0x");
}

// An empty secret must leave the text alone, since an empty pattern matches at every position.
TEST(MaskSecret, EveryOccurrenceBecomesAnEllipsis) {
  EXPECT_EQ(mask_secret("tok and tok again", "tok"), "\u2026 and \u2026 again");
  EXPECT_EQ(mask_secret("nothing here", "tok"), "nothing here");
  EXPECT_EQ(mask_secret("keep", ""), "keep");
}

}  // namespace
}  // namespace norv
