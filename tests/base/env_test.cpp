/*
 * Sets one environment variable to each case's value, or unsets it, and checks that env_text gives
 * a string for valid UTF-8 and nullopt otherwise.
 */
#include "base/env.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(EnvText, SetAndValidUtf8Only) {
  constexpr const char* name = "NORV_BASE_ENV_TEXT_TEST";
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", ""},  // set but empty is still set
      {"/opt/apps", "/opt/apps"},
      {"C:\\Users\\Zoë", "C:\\Users\\Zoë"},
      {"bad\xff", std::nullopt},
      {"\xc3", std::nullopt},
  };
  for (const auto& c : cases) {
    // The 1 lets a value replace the one the previous case left.
    if (c.value) ::setenv(name, c.value, 1);
    else ::unsetenv(name);
    EXPECT_EQ(env_text(name), c.want) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(name);
}

}  // namespace
}  // namespace norv
