/*
 * Checks three helpers that make text fit for display: one replaces control characters, one
 * rewrites them as JSON escapes, and one cuts text to a number of bytes.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(ReplaceControls, NothingATerminalActsOnGetsThrough) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Newline and tab are replaced too, each control by one U+FFFD. Literals such as "\x9B" "31m"
  // are split because a hex escape would otherwise swallow the digits after it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, Café ✓", "plain text, Café ✓"},
      {"\x1b[2J\x1b[Hcleared", fffd + "[2J" + fffd + "[Hcleared"},
      {"two\nlines\r\tand bell\a", "two" + fffd + "lines" + fffd + fffd + "and bell" + fffd},
      {std::string("nul\0byte", 8), "nul" + fffd + "byte"},
      {"del\x7f", "del" + fffd},
      {"c1 csi \xC2\x9B" "31m", "c1 csi " + fffd + "31m"},
      {"raw csi \x9B" "31m", "raw csi " + fffd + "31m"},  // not UTF-8: a Latin-1 terminal's CSI
      {"nbsp\xC2\xA0kept", "nbsp\xC2\xA0kept"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(replace_controls(in), want) << in;
}

TEST(EscapeRawControls, KeepsTheJsonValue) {
  EXPECT_EQ(escape_raw_controls("{\"a\": \"x\x7fy\xC2\x9Bz\xC2\xA0\"}"), "{\"a\": \"x\\u007fy\\u009bz\xC2\xA0\"}");
  EXPECT_EQ(escape_raw_controls("[\"\\u001b\"]"), "[\"\\u001b\"]");
}

// The limit is in bytes and leaves out the ellipsis. "aé" has three bytes, so a limit of 2 falls
// inside the é and the cut moves back to after the a.
TEST(BoundedText, CutsOnACharacterBoundary) {
  EXPECT_EQ(bounded_text("short", 10), "short");
  EXPECT_EQ(bounded_text("abcdef", 3), "abc…");
  EXPECT_EQ(bounded_text("aé", 2), "a…");  // é is two bytes
  EXPECT_EQ(bounded_text(std::string(100000, 'x'), 100).size(), 100 + std::string("…").size());
}

}  // namespace
}  // namespace norv
