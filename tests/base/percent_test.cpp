/*
 * Runs two percent decoders over tables of input and expected output. query_decode turns a plus
 * into a space and replaces bytes that are not UTF-8 with U+FFFD, while percent_decode keeps the
 * plus and returns raw bytes. Both leave a percent sign without two hex digits after it as text.
 */
#include "base/percent.hpp"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(QueryDecode, PlusEscapesAndInvalidBytes) {
  // In "%%41" the first percent is not followed by two hex digits, so it stays and decoding
  // resumes at the very next character, which gives "%A".
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},        {"%2B+", "+ "},      {"%41%62", "Ab"},  {"%", "%"},
      {"%4", "%4"},          {"%zz", "%zz"},      {"%e2%80%a6", "…"}, {"%ff", "\xEF\xBF\xBD"},
      {"100%", "100%"},      {"%%41", "%A"},      {"%26%3D", "&="},  {"a%4", "a%4"},
      {"%4g", "%4g"},        {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(query_decode(in), out) << in;
}

TEST(PercentDecode, PlusStaysAndBytesComeBackAsSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a+b", "/a+b"},
      {"/caf%C3%A9.png", "/caf\xC3\xA9.png"},
      {"/%ff", "/\xff"},          // no UTF-8 check: the caller looks the bytes up
      {"/%2e%2E/", "/../"},
      {"/100%", "/100%"},
      {"/%G0", "/%G0"},
      {"%2", "%2"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(percent_decode(in), want) << in;
}

}  // namespace
}  // namespace norv
