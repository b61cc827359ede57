/*
 * Tests how the gateway's address is chosen, how an access token is obtained and how a request is
 * carried out. The token cases run on a memory store and a refresher whose reply the case sets,
 * and they check the session left behind as well as the result. The request test uses a local
 * server that builds its reply from the path.
 */
#include "allowance/gateway.hpp"

#include <gtest/gtest.h>

#include "base/hosts.hpp"
#include "base/text_clean.hpp"
#include "base/time.hpp"
#include "hub_fixtures.hpp"

namespace norv::allowance {
namespace {

// A value that breaks a rule gives the built-in address, not an error. The host must be
// norv.digital, a name ending in it after a dot, or loopback, so evilnorv.digital fails. Plain
// http passes for localhost but not for ai.norv.digital. Outer blanks and closing slashes are cut,
// while a path, query, fragment or user name is refused. The host keeps its letter case, but a
// scheme in capitals is refused.
TEST(GatewayBaseUrl, OnlyTheMakersHostsOrLoopback) {
  const std::string builtin(hosts::ai_gateway);
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, builtin},
      {"https://norv.digital/", "https://norv.digital"},
      {"  https://ai-test.norv.digital:8443//  ", "https://ai-test.norv.digital:8443"},
      {"https://norv.digital/v2", builtin},
      {"https://ai.norv.digital?x=1", builtin},
      {"https://ai.norv.digital#f", builtin},
      {"https://user@ai.norv.digital", builtin},
      {"https://ai.norv.digital\\x", builtin},
      {"https://a i.norv.digital", builtin},
      {"https://ai.norv.digital\u00a0", "https://ai.norv.digital"},
      {"https://ai\u3000x.norv.digital", builtin},
      {"http://ai.norv.digital", builtin},
      {"http://localhost:8080", "http://localhost:8080"},
      {"https://127.0.0.1", "https://127.0.0.1"},
      {"HTTPS://ai.norv.digital", builtin},
      {"https://LOCALHOST:9", "https://LOCALHOST:9"},
      {"https://AI.Norv.Digital", "https://AI.Norv.Digital"},
      {"https://a..norv.digital", builtin},
      {"https://a_b.norv.digital", builtin},
      {"https://evilnorv.digital", builtin},
      {"https://norv.digital.evil.com", builtin},
      {"https://localhost:", builtin},
      {"https://localhost:8a", builtin},
      {"https://", builtin},
      {"localhost:80", builtin},
      {"https://ai.norv.digital\x01", builtin},
      {"https://ai.norv.digital\xff", builtin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub::gateway_base_url(c.value), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

class Gateway : public ::testing::Test {
 protected:
  // The refresher reads refresh_reply_ when it is called, so a case can set its reply after SetUp;
  // with none set it reports trouble.
  void SetUp() override {
    services_ = test::test_services(dir_, store_, [this](const auth::Session& s) -> auth::TokenResult<auth::Session> {
      ++refreshes_;
      return refresh_reply_ ? *refresh_reply_ : auth::TokenResult<auth::Session>(std::unexpected(auth::TokenError{true, "down"}));
    });
  }
  test::TempDir dir_;
  test::MemoryStore store_;
  hub::Services services_;
  int refreshes_ = 0;
  std::optional<auth::TokenResult<auth::Session>> refresh_reply_;
};

TEST_F(Gateway, AccessTokenOrWhyThereIsNone) {
  const uint64_t now = unix_now_secs();
  auth::Session fresh = test::fresh_session(now);
  auth::Session due = fresh;
  // A token with 60 seconds left counts as due, so this session leads to a refresh.
  due.access_expires_at = now + 60;
  auth::Session renewed_without_access = fresh;
  renewed_without_access.access_token.reset();
  renewed_without_access.access_expires_at.reset();
  renewed_without_access.refresh_token = "r2";
  struct Case {
    const char* what;
    std::optional<auth::Session> stored;
    std::optional<auth::TokenResult<auth::Session>> refresh;
    std::expected<std::string, TokenFailure> expected;
    bool stored_after;
  };
  // A refusal by the provider removes the session and counts as signed out. Trouble keeps it, and
  // so does a renewal that brings no access token: the caller gets no token, but the user is still
  // signed in.
  const Case cases[] = {
      {"fresh", fresh, std::nullopt, *fresh.access_token, true},
      {"nothing stored", std::nullopt, std::nullopt, std::unexpected(TokenFailure{true}), false},
      {"refresh trouble keeps the session", due, std::unexpected(auth::TokenError{true, "HTTP 503: x"}),
       std::unexpected(TokenFailure{false}), true},
      {"refresh refused removes it", due, std::unexpected(auth::TokenError{false, "HTTP 400: invalid_grant"}),
       std::unexpected(TokenFailure{true}), false},
      {"renewed without an access token", due, renewed_without_access, std::unexpected(TokenFailure{false}), true},
  };
  for (const auto& c : cases) {
    store_.put(c.stored);
    refresh_reply_ = c.refresh;
    auto got = gateway_access_token(services_, now);
    // Both sides must agree before either is read as a value or an error, since reading the wrong
    // one is undefined.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) EXPECT_EQ(*got, *c.expected) << c.what;
    else EXPECT_EQ(got.error().signed_out, c.expected.error().signed_out) << c.what;
    EXPECT_EQ(store_.get().has_value(), c.stored_after) << c.what;
  }
}

TEST_F(Gateway, RequestsKeepEveryStatusCapTheReplyAndHideTheToken) {
  test::FakeServer server;
  const std::string token = "acc-secret-token";
  // The path carries the reply: its first part is the status, its second the kind of body.
  server.routes().Get(R"(/(\d+)/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(test::bearer_of(req), token);
    res.status = std::stoi(req.matches[1]);
    std::string kind = req.matches[2];
    // With its two quotes, "exact" is gateway_reply_cap bytes long and "over" one byte longer, so
    // the pair pins the cap to the byte.
    if (kind == "html") res.set_content("<html></html>", "text/html");
    else if (kind == "exact") res.set_content("\"" + std::string(gateway_reply_cap - 2, 'a') + "\"", "application/json");
    else if (kind == "over") res.set_content("\"" + std::string(gateway_reply_cap - 1, 'a') + "\"", "application/json");
    else if (kind == "empty") res.set_content("", "application/json");
    else res.set_content(R"({"a":1})", "application/json");
  });
  server.routes().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json{{"type", req.get_header_value("Content-Type")}, {"body", req.body}}.dump(), "application/json");
  });
  server.start();
  auto get = [&](const std::string& path) {
    platform::HttpRequest r;
    r.url = server.url(path);
    return gateway_request(services_, r, token, std::nullopt);
  };
  struct Case {
    const char* path;
    uint16_t status;
    bool null_body;
  };
  // The status comes through whatever the body is. A body that is empty, not JSON or over the cap
  // becomes null, not an error.
  const Case cases[] = {{"/200/json", 200, false}, {"/404/html", 404, true}, {"/500/json", 500, false},
                        {"/200/empty", 200, true},  {"/200/exact", 200, false}, {"/200/over", 200, true}};
  for (const auto& c : cases) {
    auto r = get(c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body.is_null(), c.null_body) << c.path;
  }
  platform::HttpRequest post;
  post.method = "POST";
  post.url = server.url("/echo");
  auto echoed = gateway_request(services_, post, token, json{{"code", "X"}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body["type"], "application/json");
  EXPECT_EQ(echoed->body["body"], R"({"code":"X"})");

  platform::HttpRequest broken;
  // The token stands where the port belongs, so the URL cannot be used, and an error text that
  // quoted it in full would show the token.
  broken.url = "https://127.0.0.1:" + token + "/v1/me/allowance";
  auto failed = gateway_request(services_, broken, token, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().find(token), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("\u2026"), std::string::npos) << failed.error();
  // Counted in characters, as the ellipsis alone takes three bytes in UTF-8.
  EXPECT_LE(utf8_char_count(failed.error()), 120u);
}

}  // namespace
}  // namespace norv::allowance
