/*
 * Checks the two functions for JSON text from outside against parse_json: json_depth_within judges
 * nesting from the text, and parse_outside_json yields a value or a discarded one. A case passes
 * when the depth verdict matches the table and both parsers agree on acceptance.
 */
#include "base/json_outside.hpp"

#include <gtest/gtest.h>

#include "support/deep_json.hpp"

namespace norv {
namespace {

TEST(JsonOutside, RefusesTextNestedDeeperThanTheSharedReader) {
  struct Case {
    const char* what;
    std::string text;
    bool within;
  };
  const std::string at_limit = test::nested_arrays(json_max_depth);
  // In the escaped-backslash case the string ends at its second quote, so the nested arrays count
  // on top of the outer one and go one past the limit.
  const Case cases[] = {
      {"the shared reader's limit", at_limit, true},
      {"one level more", test::nested_arrays(json_max_depth + 1), false},
      {"objects at the limit", test::nested_objects(json_max_depth), true},
      {"objects one level more", test::nested_objects(json_max_depth + 1), false},
      {"brackets in a string do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote does not end the string", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
      {"an escaped backslash does", "[\"\\\\\"," + test::nested_arrays(json_max_depth) + "]", false},
      {"closers free their levels", at_limit + "," + at_limit, true},
      {"200,000 levels", test::nested_arrays(200'000), false},
      {"1,000,000 levels, never closed", std::string(1'000'000, '['), false},
      {"mixed, 1,000,000 levels", test::nested_objects(500'000, test::nested_arrays(500'000)), false},
  };
  for (const auto& c : cases) {
    // Depth is judged apart from validity: two texts at the limit joined by a comma are within it,
    // yet both parsers refuse them.
    EXPECT_EQ(json_depth_within(c.text), c.within) << c.what;
    auto value = parse_outside_json(c.text);
    // What the shared reader takes, this takes too; deeper is no JSON.
    EXPECT_EQ(value.is_discarded(), !parse_json(c.text).has_value()) << c.what;
  }
  EXPECT_EQ(parse_outside_json(R"({"a":[1,"]"],"b":null})"), (nlohmann::json{{"a", {1, "]"}}, {"b", nullptr}}));
  EXPECT_TRUE(parse_outside_json("{} x").is_discarded());
  EXPECT_TRUE(parse_outside_json("").is_discarded());
}

}  // namespace
}  // namespace norv
