// The text rules: character counts, Unicode trimming, control characters
// and the RFC 3339 reading and writing the reviews and reads rely on.
#include "lumeth/text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace norv::lumeth {
namespace {

using std::chrono::system_clock;

// Checks the character helpers and both directions of RFC 3339 against values worked out by hand,
// which this helper turns from Unix seconds and nanoseconds into the clock's own unit. Reading
// comes in two forms: parse_rfc3339 gives a clock time_point, and read_rfc3339 gives seconds and
// nanoseconds that also cover years the clock cannot hold. rfc3339_after sets the second form
// against a clock time, and rfc3339_utc writes text that parse_rfc3339 must read back unchanged.
system_clock::time_point at(int64_t secs, int64_t nanos = 0) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// Counting and trimming are base's (tests/base/text_clean_test.cpp).
TEST(LumethText, CutsByCharacterAndFindsControlsAndWhiteSpace) {
  // The cut falls after six bytes, two for "é" and four for the emoji, and splits neither.
  EXPECT_EQ(first_chars("é😀z", 2), "é😀");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_TRUE(has_control_char("a\tb"));
  EXPECT_TRUE(has_control_char("a\u0085b"));
  EXPECT_TRUE(has_control_char("\x7f"));
  // In UTF-8 both U+0085 and U+00A0 start with the byte C2, so the lead byte alone cannot tell the
  // control character from the space.
  EXPECT_FALSE(has_control_char("a\u00A0b"));
  EXPECT_TRUE(has_white_space("a\u2003b"));
}

TEST(LumethText, ReadsRfc3339OnlyWithAnOffset) {
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> at;
  };
  // An offset is subtracted to reach UTC: 22:04:05-05:00 on the 1st is 03:04:05Z on the 2nd.
  // Fraction digits past the ninth are dropped, not rounded or refused. A trailing space fails, so
  // callers must trim first.
  const Case cases[] = {
      {"2030-01-02T03:04:05Z", at(1893553445)},
      {"2030-01-02T03:04:05.250Z", at(1893553445, 250'000'000)},
      {"2030-01-02T05:04:05+02:00", at(1893553445)},
      {"2030-01-01T22:04:05-05:00", at(1893553445)},
      {"2030-01-02t03:04:05z", at(1893553445)},
      {"2030-01-02T03:04:05.123456789123Z", at(1893553445, 123'456'789)},
      {"2028-02-29T00:00:00Z", at(1835395200)},
      {"2030-01-02T03:04:05", std::nullopt},       // no offset
      {"2030-01-02 03:04:05Z", std::nullopt},      // no T
      {"2030-01-02T03:04Z", std::nullopt},         // no seconds
      {"2030-01-02T03:04:05.Z", std::nullopt},     // empty fraction
      {"2030-01-02T03:04:05+0200", std::nullopt},  // offset without colon
      {"2029-02-29T00:00:00Z", std::nullopt},      // not a leap year
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-01-02T24:00:00Z", std::nullopt},
      {"2030-01-02T03:04:05Z ", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.at) << c.text;
}

// The clock counts nanoseconds and ends in 2262; the reader does not.
TEST(LumethText, ReadsEveryYearAndComparesWithNowInWholeSeconds) {
  struct Case {
    std::string text;
    Rfc3339Instant at;
    bool clock;  // the clock's time_point reaches it
  };
  // A signed 64-bit count of nanoseconds ends at about 9223372036.85 seconds, so 9223372035 still
  // fits.
  const Case cases[] = {
      {"2030-01-02T03:04:05.250Z", {1893553445, 250'000'000}, true},
      {"2262-04-11T23:47:15Z", {9223372035, 0}, true},
      {"2263-01-01T00:00:00Z", {9246182400, 0}, false},
      {"2700-01-01T00:00:00Z", {23036572800, 0}, false},
      {"2700-01-01T02:00:00+02:00", {23036572800, 0}, false},
      {"9999-12-31T23:59:59.999999999Z", {253402300799, 999'999'999}, false},
      {"0001-01-01T00:00:00Z", {-62135596800, 0}, false},
  };
  for (const auto& c : cases) {
    auto read = read_rfc3339(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(*read, c.at) << c.text;
    // Beyond the clock's range the result is empty rather than a wrapped time.
    EXPECT_EQ(parse_rfc3339(c.text).has_value(), c.clock) << c.text;
  }
  const auto now = at(1893553445, 500'000'000);
  EXPECT_TRUE(rfc3339_after(*read_rfc3339("2263-01-01T00:00:00Z"), now));
  EXPECT_TRUE(rfc3339_after(*read_rfc3339("9999-12-31T23:59:59Z"), now));
  // Later than now by 100 nanoseconds, so fractions take part in the comparison.
  EXPECT_TRUE(rfc3339_after(*read_rfc3339("2030-01-02T03:04:05.5000001Z"), now));
  EXPECT_FALSE(rfc3339_after(*read_rfc3339("2030-01-02T03:04:05.5Z"), now)) << "the same instant is not after";
  EXPECT_FALSE(rfc3339_after(*read_rfc3339("2030-01-02T03:04:05Z"), now));
  EXPECT_FALSE(rfc3339_after(*read_rfc3339("1969-12-31T23:59:59.5Z"), at(0)));
  // This instant is half a second before the epoch, between -1 and 0: before 1970 too, a fraction
  // moves the time forward.
  EXPECT_TRUE(rfc3339_after(*read_rfc3339("1969-12-31T23:59:59.5Z"), at(-1, 0)));
}

TEST(LumethText, WritesUtcWithANumericOffsetAndTheShortestFraction) {
  // The fraction grows in groups of three digits: none for a whole second, then .120, .120500 and
  // .000000001.
  EXPECT_EQ(rfc3339_utc(at(1893553445)), "2030-01-02T03:04:05+00:00");
  EXPECT_EQ(rfc3339_utc(at(1893553445, 120'000'000)), "2030-01-02T03:04:05.120+00:00");
  EXPECT_EQ(rfc3339_utc(at(1893553445, 120'500'000)), "2030-01-02T03:04:05.120500+00:00");
  EXPECT_EQ(rfc3339_utc(at(1893553445, 1)), "2030-01-02T03:04:05.000000001+00:00");
  for (auto t : {at(1893553445, 7), at(1700000000, 999'000'000)}) EXPECT_EQ(parse_rfc3339(rfc3339_utc(t)), t);
}

}  // namespace
}  // namespace norv::lumeth
