/*
 * Tests the ask-link parser from both sides: the prefix plus a key from the table must give that
 * key back, and a list of near misses must give nothing.
 */
#include "lumeth/ask_link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace norv::lumeth {
namespace {

TEST(AskLink, EveryKeyOfTheTableIsAccepted) {
  for (std::string_view key : ask_link_keys) {
    std::string link = std::string(ask_link_prefix) + std::string(key);
    auto got = parse_ask_link(link);
    ASSERT_TRUE(got) << link;
    EXPECT_EQ(*got, key);
    // The answer is the table's own constant, not a view into the link.
    EXPECT_EQ(got->data(), key.data());
  }
}

TEST(AskLink, AnythingButTheExactLinkIsRefused) {
  // Each entry is a small departure from a valid link, so the parser may not trim, fold case, drop
  // a query or fragment, or accept part of a key.
  const char* refused[] = {
      "norvsuite://ask/",          "norvsuite://ask/dravi/",     "norvsuite://ask/DRAVI",
      "NORVSUITE://ask/dravi",     "norvsuite://ask/dravi?x=1",  "norvsuite://ask/dravi#top",
      "norvsuite://ask/unknown",   "norvsuite://ask/drav",       "norvsuite://ask/dravix",
      "norvsuite://ask//dravi",    "norvsuite://Ask/dravi",      "https://ask/dravi",
      "norvsuite://ask/dravi'",    "norvsuite://ask/');alert(1)", "",
      " norvsuite://ask/dravi",
  };
  for (const char* link : refused) EXPECT_FALSE(parse_ask_link(link)) << link;
}

}  // namespace
}  // namespace norv::lumeth
