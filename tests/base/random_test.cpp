/*
 * Draws 200 tokens and checks their length and alphabet; collecting them in a set exposes a
 * repeat, because the set would then end up smaller than 200.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace norv {
namespace {

TEST(RandomToken, Is32UrlSafeCharactersAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = random_token();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 32u);
    // The cast matters because isalnum has undefined behaviour for a negative char.
    EXPECT_TRUE(std::all_of(t->begin(), t->end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    })) << *t;
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace norv
