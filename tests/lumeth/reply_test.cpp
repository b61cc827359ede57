// Turning a tool server's reply into one text, and the read actions'
// tools and arguments.
#include <gtest/gtest.h>

#include <string>

#include "base/text_clean.hpp"
#include "lumeth/text.hpp"
#include "lumeth/tools.hpp"
#include "support/deep_json.hpp"

namespace norv::lumeth {
namespace {

// Feeds tables of tool server replies to parse_tool_reply and tables of action names and inputs to
// read_tool_call, then compares the whole outcome, be it a value or an error text. The reply half
// fixes which framing, ids, members and content items yield text, and which error text stands for
// each way of failing. The call half fixes the tool and JSON arguments of each listed action, with
// time-dependent arguments computed from a wall clock that the test sets in LumethServices.
TEST(ParseToolReply, ReadsPlainJsonAndEventStreams) {
  struct Case {
    const char* name;
    std::string body;
    // Holds either the joined text or the expected error, so a single comparison of Results covers
    // both success and failure.
    Result<std::string> answer;
  };
  // Shared by the plain and the event stream rows, so those rows differ in their framing alone.
  const std::string ok = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Two tasks due."}]}})";
  // The id must be the integer 1: 2, "1", 1.0 and a missing id are all declined. A null error
  // member counts as no error. Content that is present but holds no text gives no_result_text,
  // while a missing result or a content that is no array gives missing_source_text. The object
  // {"id":1} fails differently by framing: missing_source_text as plain JSON,
  // unreadable_reply_text as a data line. The deeply nested rows must come back as an ordinary
  // error instead of exhausting the stack.
  const Case cases[] = {
      {"plain JSON", ok, "Two tasks due."},
      {"notification first, result later",
       "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"level\":"
       "\"info\",\"data\":\"calling\"}}\n\nevent: message\ndata: " +
           ok + "\n\n",
       "Two tasks due."},
      {"carriage returns", "event: message\r\ndata: " + ok + "\r\n\r\n", "Two tasks due."},
      {"data line with an error member",
       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"bad\"}}\n", fail(std::string(declined_text))},
      {"two texts and an image",
       R"({"id":1,"result":{"content":[{"type":"text","text":"a"},{"type":"image","data":"AA"},)"
       R"({"type":"resource","resource":{"uri":"x"}},{"type":"text","text":"b"}]}})",
       "a\nb"},
      {"id 2", R"({"id":2,"result":{"content":[{"type":"text","text":"x"}]}})", fail(std::string(declined_text))},
      {"id \"1\"", R"({"id":"1","result":{"content":[{"type":"text","text":"x"}]}})", fail(std::string(declined_text))},
      {"id 1.0", R"({"id":1.0,"result":{"content":[{"type":"text","text":"x"}]}})", fail(std::string(declined_text))},
      {"no id", R"({"result":{"content":[{"type":"text","text":"x"}]}})", fail(std::string(declined_text))},
      {"error null", R"({"id":1,"error":null,"result":{"content":[{"type":"text","text":"x"}]}})", "x"},
      {"tool error", R"({"id":1,"result":{"isError":true,"content":[{"type":"text","text":"x"}]}})",
       fail(std::string(declined_text))},
      {"isError false, no content", R"({"id":1,"result":{"isError":false,"content":[]}})",
       fail(std::string(no_result_text))},
      {"no result", R"({"id":1})", fail(std::string(missing_source_text))},
      {"content not an array", R"({"id":1,"result":{"content":"x"}})", fail(std::string(missing_source_text))},
      {"only images", R"({"id":1,"result":{"content":[{"type":"image","data":"AA"}]}})",
       fail(std::string(no_result_text))},
      {"not JSON", "<html>bad gateway</html>", fail(std::string(unreadable_reply_text))},
      {"data line without result or error", "data: {\"id\":1}\n", fail(std::string(unreadable_reply_text))},
      {"nested 1,000,000 deep", R"({"id":1,"result":{"content":)" + test::nested_arrays(1'000'000) + "}}",
       fail(std::string(unreadable_reply_text))},
      {"an event nested 200,000 deep", "data: {\"id\":1,\"result\":" + test::nested_objects(200'000) + "}\n",
       fail(std::string(unreadable_reply_text))},
  };
  // The row's name labels a failure because a body can run to a million brackets.
  for (const auto& c : cases) EXPECT_EQ(parse_tool_reply(c.body), c.answer) << c.name;
}

TEST(ParseToolReply, CutsTheTextAt3500Characters) {
  std::string long_text;
  // Each "é" takes two bytes in UTF-8, so 5000 of them make 10000 bytes. A cut by characters
  // leaves 3500 of them in 7000 bytes; a cut at 3500 bytes would leave only 1750.
  for (int i = 0; i < 5000; ++i) long_text += "é";
  // The extra braces around the type and text pairs make content an array of one object, the shape
  // the parser needs.
  json reply = {{"id", 1}, {"result", {{"content", {{{"type", "text"}, {"text", long_text}}}}}}};
  auto answer = parse_tool_reply(reply.dump());
  ASSERT_TRUE(answer);
  EXPECT_EQ(utf8_char_count(*answer), 3500u);
  EXPECT_EQ(answer->size(), 7000u);
}

TEST(ReadToolCall, MapsEachActionToItsToolAndFixedArguments) {
  LumethServices fx;
  // This is 2030-01-02T03:04:05Z, which lets the schedule row spell out its from and to times,
  // seven days apart, as literals.
  fx.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1893553445)); };
  struct Case {
    const char* action;
    const char* input;
    const char* tool;
    json args;
  };
  // Actions without a search ignore their input, as "due" and "tasks" show, while "contact" trims
  // it. The "today" row computes its date with local_date, so it holds in whatever time zone the
  // test runs.
  const Case cases[] = {
      {"due", "ignored", "pellin_list_due", {{"days", 7}, {"mine", true}, {"limit", 8}}},
      {"slots", "", "dravi_find_free_times", {{"durationMinutes", 30}, {"days", 5}, {"limit", 6}}},
      {"links", "", "dravi_list_links", {{"limit", 10}}},
      {"tasks", "anything at all\t", "brenic_list_tasks", {{"limit", 12}}},
      {"today", "", "brenic_list_tasks", {{"panel", local_date(fx.wall_now())}, {"limit", 12}}},
      {"events", "", "tavro_list_events", {{"limit", 8}, {"when", "upcoming"}}},
      {"threads", "", "kemto_list_threads", {{"limit", 8}}},
      {"contact", "  Thandi Mokoena ", "calyra_get_contact_brief", {{"contactName", "Thandi Mokoena"}}},
      {"contacts", "Acme", "calyra_search_contacts", {{"query", "Acme"}}},
      {"find_events", "board", "tavro_list_events", {{"limit", 8}, {"query", "board"}}},
      {"schedule",
       "",
       "dravi_list_bookings",
       {{"limit", 8},
        {"status", "confirmed"},
        {"order", "oldest_first"},
        {"from", "2030-01-02T03:04:05+00:00"},
        {"to", "2030-01-09T03:04:05+00:00"}}},
      {"pipeline", "x", "calyra_get_pipeline_summary", json::object()},
      {"documents", "", "quillary_list_requests", json::object()},
  };
  for (const auto& c : cases) {
    auto call = read_tool_call(c.action, c.input, fx);
    // Stops the test before call is dereferenced. The streamed call.error() is evaluated only when
    // the assertion fails, when there is an error to read.
    ASSERT_TRUE(call) << c.action << ": " << call.error();
    EXPECT_EQ(call->tool, c.tool) << c.action;
    EXPECT_EQ(call->args, c.args) << c.action;
  }
}

TEST(ReadToolCall, ChecksTheSearchTextAndRefusesUnknownNames) {
  LumethServices fx;
  const std::string query_error = "Check the query field.";
  struct Case {
    const char* action;
    std::string input;
    Result<std::string> error;
  };
  // Blank input counts as empty after trimming, and an inner line break is refused. "Tasks" fails
  // because action names are matched with their case.
  const Case cases[] = {
      {"contacts", "   ", fail(query_error)},
      {"contact", "", fail(query_error)},
      {"find_events", "a\nb", fail(query_error)},
      {"contacts", std::string(121, 'q'), fail(query_error)},
      {"Tasks", "", fail(std::string(unsupported_request_text))},
      {"speak", "", fail(std::string(unsupported_request_text))},
  };
  for (const auto& c : cases) {
    auto call = read_tool_call(c.action, c.input, fx);
    ASSERT_FALSE(call) << c.action;
    EXPECT_EQ(call.error(), c.error.error()) << c.action;
  }
  // The other side of the limit: 120 characters pass where 121 were refused above.
  EXPECT_TRUE(read_tool_call("contacts", std::string(120, 'q'), fx));
}

}  // namespace
}  // namespace norv::lumeth
