#include "base/json_out.hpp"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(PrettyJson, WritesMembersInOrderWithTwoSpaceIndent) {
  ordered_json doc;
  doc["zeta"] = 1;
  doc["alpha"] = ordered_json::array({true, nullptr});
  doc["empty_list"] = ordered_json::array();
  doc["empty_obj"] = ordered_json::object();
  EXPECT_EQ(pretty_json(doc),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {}\n"
            "}\n");
}

TEST(PrettyJson, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"/ < > & \x7f", "\"/ < > & \x7f\""},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x99\x82\""},
      {"bad \xff end", "\"bad \xef\xbf\xbd end\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pretty_json(ordered_json(c.in)), c.out + "\n") << c.in;
  }
}

}  // namespace
}  // namespace norv
