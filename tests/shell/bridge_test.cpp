/*
 * Checks the text side of the bridge between page and program, without a window. An incoming
 * message goes through parse_message, which yields a Call or nothing; call_allowed then weighs
 * that Call against the window, the address its view shows and the app's origin. Answers and
 * events go back as scripts, which must be plain ASCII whatever the payload holds. The message
 * helpers here build the envelope the page posts: a JSON object whose "call" member is itself JSON
 * text.
 */
#include "platform/shell/bridge.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "support/deep_json.hpp"

namespace norv::shell::bridge {
namespace {

using nlohmann::json;

// Scheme and host are lowered, and user data, path, query and the scheme's default port are
// dropped: port 443 goes from an https address, while 8080 stays on http. An address without a
// host gives an empty origin.
TEST(OriginOf, GivesSchemeHostAndPortOfAnAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"norv://localhost/index.html", "norv://localhost"},
      {"NORV://LocalHost", "norv://localhost"},
      {"https://user:pw@Example.com:443/a?b#c", "https://example.com"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"about:blank", ""},
      {"norv:///index.html", ""},
      {"index.html", ""},
      {"", ""},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

std::string message(const json& call, const json& origin = "norv://localhost", const json& top = true) {
  // A string is taken as the finished call text, which lets a case pass broken JSON such as
  // "{broken"; anything else is dumped to text first.
  return json{{"call", call.is_string() ? call : json(call.dump())}, {"origin", origin}, {"top", top}}.dump();
}

TEST(ParseMessage, ReadsTheCallTheBridgeWorldPosts) {
  auto call = parse_message(message({{"id", 7}, {"cmd", "install_cmd"}, {"args", {{"slug", "x"}}}}));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->command, "install_cmd");
  EXPECT_EQ(call->args, (json{{"slug", "x"}}));
  EXPECT_EQ(call->origin, "norv://localhost");
  EXPECT_TRUE(call->top);

  auto bare = parse_message(message({{"id", "a"}, {"cmd", "app_version"}, {"args", nullptr}}));
  ASSERT_TRUE(bare);
  // Null args are read as an empty object, so a handler can look up members without testing for
  // null.
  EXPECT_EQ(bare->args, json::object());
}

TEST(ParseMessage, DropsWhatIsNotACall) {
  // Each entry spoils one thing, such as a missing or fractional id, a command that is no string,
  // args that are an array, or an envelope member of the wrong type.
  const std::vector<std::string> bad = {
      "not json",
      "[]",
      message("{broken"),
      message({{"cmd", "x"}}),
      message({{"id", 1.5}, {"cmd", "x"}}),
      message({{"id", 1}, {"cmd", 3}}),
      message({{"id", 1}, {"cmd", "x"}, {"args", {1, 2}}}),
      message({{"id", 1}, {"cmd", "x"}}, 5),
      message({{"id", 1}, {"cmd", "x"}}, "norv://localhost", "yes"),
      json{{"origin", "norv://localhost"}, {"top", true}}.dump(),
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_message(text)) << text;
}

// A call message as the bridge world posts it, written out by hand so that
// deep and long ones cost no more than their text.
std::string raw_message(std::string_view args) {
  std::string call = R"({"id":1,"cmd":"install_cmd","args":)";
  call += args;
  call += "}";
  std::string escaped;
  escaped.reserve(call.size() + call.size() / 4);
  for (char c : call) {
    // Only quotes and backslashes are escaped, so args must hold no control characters or the
    // message would not be valid JSON.
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"call":")" + escaped + R"(","origin":"norv://localhost","top":true})";
}

TEST(ParseMessage, RefusesDeepAndOversizedMessagesUnread) {
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  // The filler is the bound less the length of a message with an empty pad. An 'a' needs no escape
  // and adds exactly one byte, so the padded message is max_message_bytes long and one more 'a'
  // passes the bound.
  const std::string pad_at_bound(max_message_bytes - raw_message(R"({"pad":""})").size(), 'a');
  // The args sit one level inside the call object, so json_max_depth - 1 nested objects just reach
  // the reader's depth.
  const Case cases[] = {
      {"args at the reader's depth", raw_message(test::nested_objects(json_max_depth - 1)), true},
      {"args one level deeper", raw_message(test::nested_objects(json_max_depth)), false},
      {"args 20,000 deep", raw_message("{\"a\":" + test::nested_arrays(20'000) + "}"), false},
      {"args 1,000,000 deep", raw_message("{\"a\":" + test::nested_arrays(1'000'000) + "}"), false},
      {"the message itself 1,000,000 deep",
       R"({"call":"{\"id\":1,\"cmd\":\"x\"}","origin":"norv://localhost","top":true,"x":)" + test::nested_arrays(1'000'000) + "}", false},
      {"padded to the bound", raw_message(R"({"pad":")" + pad_at_bound + R"("})"), true},
      {"one byte past it", raw_message(R"({"pad":")" + pad_at_bound + R"(a"})"), false},
  };
  for (const auto& c : cases) {
    auto call = parse_message(c.text);
    EXPECT_EQ(call.has_value(), c.read) << c.what;
    if (call) {
      EXPECT_TRUE(call->args.is_object()) << c.what;
    }
  }
  // A call padded with n spaces, built in place so that a huge one is held once.
  auto padded = [](size_t n) {
    const std::string_view head = R"({"call":"{\"id\":1,\"cmd\":\"install_cmd\",\"args\":{\"pad\":\")";
    const std::string_view tail = R"(\"}}","origin":"norv://localhost","top":true})";
    std::string text;
    text.reserve(head.size() + n + tail.size());
    text.append(head).append(n, ' ').append(tail);
    return text;
  };
  // The small call shows that the builder makes a readable message, so the refusal of the huge one
  // comes from its size.
  EXPECT_TRUE(parse_message(padded(16)));
  EXPECT_FALSE(parse_message(padded(128u << 20))) << "padded to 128 MiB";
}

TEST(CallAllowed, OnlyTheTopFrameOfOurOriginInAnInvokeWindow) {
  Call good;
  good.command = "x";
  good.origin = "norv://localhost";
  good.top = true;
  // The variants differ from the good call in one member each, so a refusal can be traced to that
  // member.
  Call framed = good;
  framed.top = false;
  Call foreign = good;
  foreign.origin = "https://evil.example";
  Call plugin = good;
  plugin.command = "plugin:updater|check";
  Call lookalike = good;
  lookalike.command = "plugins_load";
  const std::vector<std::string> windows = {"main"};
  struct Case {
    const char* what;
    const Call& call;
    std::string window, view_uri, app_origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"our page in main", good, "main", "norv://localhost/index.html", "norv://localhost", true},
      {"another window", good, "settings", "norv://localhost/index.html", "norv://localhost", false},
      {"the view shows another origin", good, "main", "norvkit://localhost/x", "norv://localhost", false},
      {"a frame", framed, "main", "norv://localhost/index.html", "norv://localhost", false},
      {"the frame names another origin", foreign, "main", "norv://localhost/index.html", "norv://localhost", false},
      {"no app scheme", good, "main", "norv://localhost/index.html", "", false},
      {"a plugin's command from our page", plugin, "main", "norv://localhost/index.html", "norv://localhost", false},
      {"a command that only begins like one", lookalike, "main", "norv://localhost/index.html", "norv://localhost",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_allowed(c.call, c.window, c.view_uri, c.app_origin, windows), c.allowed) << c.what;
  }
}

TEST(Scripts, CarryNativeValuesAsAsciiJsonOnly) {
  json payload = {{"text", "'); alert(1); ('\u2028</script>\xff"}};
  for (const std::string& script : {settle_script(3, false, payload), emit_script("install-progress", payload)}) {
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
    EXPECT_NE(script.find(R"("'); alert(1); ('\u2028</script>\ufffd")"), std::string::npos) << script;
  }
  // The script takes window.__NORV__ as a parameter and does nothing where the page has no bridge.
  // A text id is quoted; a number is written bare.
  EXPECT_EQ(settle_script("k", true, 1), "(function (b) { if (b) b.__settle(\"k\", true, 1); })(window.__NORV__);");
  // A written answer goes as one JSON string, its members in the writer's order.
  EXPECT_EQ(settle_text_script(7, true, "{\"z\":1,\"a\":\"\xC3\xA9</script>\"}"),
            R"((function (b) { if (b) b.__settleText(7, true, "{\"z\":1,\"a\":\"\u00e9</script>\"}"); })(window.__NORV__);)");
  EXPECT_EQ(command_not_allowed_text("install_cmd"), "Command install_cmd not allowed by ACL");
}

}  // namespace
}  // namespace norv::shell::bridge
