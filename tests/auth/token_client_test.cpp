/*
 * Checks the client side of an OAuth token endpoint, from the issuer address and the form body to
 * the session built from the reply. The pure steps are tested on tables of values. The requests go
 * over HTTPS to a local fake server that plays the provider and whose certificate comes from a
 * test CA. Failures of a request or a refresh carry a retryable flag, which separates passing
 * trouble from a final refusal. Several replies repeat secrets on purpose, to show that none of
 * them reaches an error message.
 */
#include "auth/token_client.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>

#include "auth_fixtures.hpp"
#include "base/base64url.hpp"
#include "support/deep_json.hpp"
#include "support/fake_server.hpp"
#include "support/test_ca.hpp"

namespace norv::auth {
namespace {

// Names the test CA as the trusted one, without which the fake server's certificate would be
// refused.
platform::HttpConfig test_http() {
  platform::HttpConfig c;
  c.ca_file = test::TestCa::shared().ca_file().string();
  return c;
}

TokenOptions options_for(const test::FakeServer& server) { return {.issuer = server.origin(), .http = test_http()}; }

TEST(IdIssuer, TakesOnlyAnHttpsOverrideWithoutTrailingSlashes) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "https://id.norv.digital"},
      {"http://127.0.0.1:9", "https://id.norv.digital"},
      {"HTTPS://upper.example", "https://id.norv.digital"},
      {"https://id.test//", "https://id.test"},
      {"https://id.test:8443", "https://id.test:8443"},
  };
  for (const auto& c : cases) {
    // The environment belongs to the whole process, so the variable is unset again after the loop
    // for the tests that follow.
    if (c.value) ::setenv("NORV_ID_ISSUER", c.value, 1);
    else ::unsetenv("NORV_ID_ISSUER");
    EXPECT_EQ(id_issuer(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("NORV_ID_ISSUER");
  EXPECT_EQ(token_endpoint_url("https://id.test/"), "https://id.test/api/auth/oauth2/token");
}

TEST(FormEncoding, EscapesAllButTheUnreservedBytes) {
  // Escaping works byte by byte: é is the two bytes C3 A9 and becomes %C3%A9. A space becomes %20,
  // not the plus sign that forms often use.
  EXPECT_EQ(form_encode_value("a b+c/d\xC3\xA9-._~Z9"), "a%20b%2Bc%2Fd%C3%A9-._~Z9");
  // Escaping & and = inside a value keeps them from being read as separators, while the ones
  // between the fields stay plain.
  EXPECT_EQ(form_encode({{"a", "1 2"}, {"b", "&="}}), "a=1%202&b=%26%3D");
  EXPECT_EQ(token_form("norv-suite", "c0de", "v/er", "http://127.0.0.1:47421/callback"),
            "grant_type=authorization_code&code=c0de&redirect_uri=http%3A%2F%2F127.0.0.1%3A47421%2Fcallback"
            "&client_id=norv-suite&code_verifier=v%2Fer");
}

TEST(IdTokenClaims, ReadsTheMiddlePartInEitherAlphabet) {
  // {"sub":"a?b>"} has "+"/"/" or "-"/"_" in its two Base64 forms.
  const std::string std_payload = "eyJzdWIiOiJhP2I+In0";
  // Differs from the form above in one character, "-" in place of "+", and has to decode to the
  // same claims.
  const std::string url_payload = "eyJzdWIiOiJhP2I-In0";
  json expected = {{"sub", "a?b>"}};
  EXPECT_EQ(id_token_claims("h." + std_payload + ".s"), expected);
  // A second dot is not required: without one, the payload runs to the end of the text.
  EXPECT_EQ(id_token_claims("h." + url_payload + "=="), expected) << "one dot; trailing = dropped";
  EXPECT_EQ(id_token_claims("h.WzEsMl0.s"), json::parse("[1,2]")) << "any JSON value";
  EXPECT_EQ(id_token_claims("no-dot"), std::nullopt);
  EXPECT_EQ(id_token_claims("h.eyJz=dWIi.s"), std::nullopt) << "= inside";
  EXPECT_EQ(id_token_claims("h.eyJ zdWIi.s"), std::nullopt) << "white space";
  EXPECT_EQ(id_token_claims("h.bm90IGpzb24.s"), std::nullopt) << "not JSON";
  // 200,000 nested arrays could exhaust the stack of a recursive parser, so such depth has to end
  // as an ordinary failure.
  EXPECT_EQ(id_token_claims("h." + base64url_encode(test::nested_arrays(200'000)) + ".s"), std::nullopt)
      << "nested too deep";
}

TEST(SessionFromTokenReply, FillsTheSessionFromTheReplyAndThePreviousOne) {
  // A fixed time makes the expected expiries exact: with expires_in 120 the access token ends at
  // 1,000,120.
  const uint64_t now = 1'000'000;
  // The exp claim is taken as it stands, so the session expires at 5000 although that lies before
  // now.
  std::string id_exp = test::make_id_token({{"exp", 5000}});
  std::string id_no_exp = test::make_id_token({{"email", "a@x"}});
  // Its expiries, 42 and 43, match nothing else in the table, so a value carried over from it is
  // easy to recognise.
  Session prev{"prev-id", "prev-refresh", 42, "prev-access", 43};
  struct Case {
    const char* what;
    json reply;
    std::optional<Session> previous;
    Result<Session> expected;
  };
  // Without an exp claim the ID token's expiry falls back to now + expires_in, and an expires_in
  // that is not a whole, non-negative number counts as 3600. A reply without an ID token keeps the
  // previous one and its expiry, but only if it brings an access token. In the last case a plain
  // sum would wrap around to 999,999, so it stops at UINT64_MAX.
  const Case cases[] = {
      {"full reply", {{"id_token", id_exp}, {"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 120}},
       std::nullopt, Session{id_exp, "r", 5000, "a", now + 120}},
      {"expires_in as text", {{"id_token", id_no_exp}, {"access_token", "a"}, {"expires_in", "120"}}, std::nullopt,
       Session{id_no_exp, std::nullopt, now + 3600, "a", now + 3600}},
      {"expires_in as fraction", {{"id_token", id_no_exp}, {"access_token", "a"}, {"expires_in", 120.5}},
       std::nullopt, Session{id_no_exp, std::nullopt, now + 3600, "a", now + 3600}},
      {"negative expires_in", {{"id_token", id_no_exp}, {"expires_in", -5}}, std::nullopt,
       Session{id_no_exp, std::nullopt, now + 3600, std::nullopt, std::nullopt}},
      {"refresh kept from before", {{"id_token", id_exp}, {"access_token", "a"}}, prev,
       Session{id_exp, "prev-refresh", 5000, "a", now + 3600}},
      {"no id_token: previous kept", {{"access_token", "a2"}, {"expires_in", 60}}, prev,
       Session{"prev-id", "prev-refresh", 42, "a2", now + 60}},
      {"no id_token, new refresh", {{"access_token", "a2"}, {"refresh_token", "r2"}}, prev,
       Session{"prev-id", "r2", 42, "a2", now + 3600}},
      {"no id_token nor access token", {{"refresh_token", "r2"}}, prev, fail("Norv ID returned no id_token")},
      {"no id_token, no previous", {{"access_token", "a"}}, std::nullopt, fail("Norv ID returned no id_token")},
      {"not an object", json::array(), prev, fail("Norv ID returned no id_token")},
      {"id_token of another type", {{"id_token", 5}, {"access_token", "a"}}, std::nullopt,
       fail("Norv ID returned no id_token")},
      {"the largest expires_in saturates", {{"id_token", id_no_exp}, {"access_token", "a"}, {"expires_in", UINT64_MAX}},
       std::nullopt, Session{id_no_exp, std::nullopt, UINT64_MAX, "a", UINT64_MAX}},
  };
  for (const auto& c : cases) EXPECT_EQ(session_from_token_reply(c.reply, c.previous, now), c.expected) << c.what;
}

TEST(PostTokenForm, SortsAnswersIntoRetryableAndFinalFailures) {
  struct Case {
    int status;
    std::string body, type;
    // Decides whether a caller may try again with the same form; it is not checked for a success.
    bool retryable;
    std::string message;  // empty: success
  };
  // 400, 401 and 403 are final, while 408, 429, 503, the redirects and an unreadable 200 may be
  // tried again. The text prefers error_description to error. When the description is present but
  // not a string, as in the 401 case, error is not used in its place.
  const Case cases[] = {
      {200, R"({"id_token":"x"})", "application/json", false, ""},
      {400, R"({"error":"invalid_grant"})", "application/json", false, "HTTP 400: invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":"grant expired"})", "application/json", false,
       "HTTP 400: grant expired"},
      {401, R"({"error_description":7,"error":"x"})", "application/json", false, "HTTP 401: Norv ID refused"},
      {403, "<html><body>Forbidden</body></html>", "text/html", false, "HTTP 403: Norv ID refused"},
      {408, R"({"error":"slow"})", "application/json", true, "HTTP 408: slow"},
      {429, "Too Many Requests", "text/plain", true, "HTTP 429: Norv ID refused"},
      {503, "<html>down</html>", "text/html", true, "HTTP 503: Norv ID refused"},
      // A redirect is never the provider's answer, whatever its body says.
      {302, R"({"id_token":"x"})", "application/json", true, "HTTP 302: Norv ID answered with a redirect"},
      {301, R"({"error":"invalid_grant"})", "application/json", true, "HTTP 301: Norv ID answered with a redirect"},
      {304, "", "application/json", true, "HTTP 304: Norv ID answered with a redirect"},
      {399, R"({})", "application/json", true, "HTTP 399: Norv ID answered with a redirect"},
      // A cut-off reply holds the fresh tokens: none of it may reach the text.
      {200, R"({"access_token":"fresh-access-secret","refresh_token":"fresh-refresh-secret",)", "application/json",
       true, "the Norv ID reply is not JSON"},
      {200, R"({"id_token":"fresh-id-secret"} trailing)", "application/json", true, "the Norv ID reply is not JSON"},
      {200, "", "application/json", true, "the Norv ID reply is not JSON"},
      // Nested deeper than any reader goes, under the size cap.
      {200, R"({"id_token":"x","x":)" + test::nested_arrays(200'000) + "}", "application/json", true,
       "the Norv ID reply is not JSON"},
      {400, R"({"error":"invalid_grant","x":)" + test::nested_objects(150'000) + "}", "application/json", false,
       "HTTP 400: Norv ID refused"},
  };
  test::FakeServer server;
  // Shared with the handler, which runs on the server's thread. The loop moves on only after
  // post_token_form has returned, so each request is answered from its own row.
  int index = 0;
  httplib::Request last;
  server.post("/api/auth/oauth2/token", [&](const httplib::Request& req, httplib::Response& res) {
    last = req;
    const Case& c = cases[index];
    res.status = c.status;
    res.set_content(c.body, c.type.c_str());
  });
  server.start();
  for (; index < static_cast<int>(std::size(cases)); ++index) {
    const Case& c = cases[index];
    auto r = post_token_form(server.url("/api/auth/oauth2/token"), "a=b", test_http());
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.status;
      // The reply has to come back as parsed JSON with nothing added or removed.
      EXPECT_EQ(*r, json::parse(c.body));
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error().retryable, c.retryable) << c.status;
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // last still holds the request of the final row. The method, headers and body are the same for
  // all rows, so checking one is enough.
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(last.get_header_value("Accept"), "application/json");
  EXPECT_EQ(last.body, "a=b");
}

TEST(PostTokenForm, PassingFailuresWithoutAnAnswerAreRetryable) {
  test::FakeServer server;
  server.post("/api/auth/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{not json", "application/json");
  });
  server.start();
  auto r = post_token_form(server.url("/api/auth/oauth2/token"), "", test_http());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
  EXPECT_NE(r.error().message.find("not JSON"), std::string::npos) << r.error().message;

  // A redirect is not followed: the form's secrets stay with the endpoint.
  server.post("/moved", [](const httplib::Request&, httplib::Response& res) {
    // 307 asks the client to repeat the same method and body at the new address, so following it
    // would send the refresh token there.
    res.status = 307;
    res.set_header("Location", "/api/auth/oauth2/token");
  });
  r = post_token_form(server.url("/moved"), "refresh_token=secret", test_http());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
  // The Location points at the endpoint that the first request used, so a followed redirect would
  // raise this count to 2.
  EXPECT_EQ(server.count("/api/auth/oauth2/token"), 1u) << "only the first request reached it";

  // A server whose certificate nobody here trusts.
  test::FakeServer untrusted(test::TestCa::untrusted().localhost());
  untrusted.post("/api/auth/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  untrusted.start();
  r = post_token_form(untrusted.url("/api/auth/oauth2/token"), "", test_http());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().retryable);
  // The connection has to fail while the certificate is checked, before the form is sent.
  EXPECT_EQ(untrusted.count("/api/auth/oauth2/token"), 0u);
}

TEST(RefreshSession, SendsTheRefreshGrantAndNeverShowsTheToken) {
  test::FakeServer server;
  std::string id = test::make_id_token({{"exp", 9'999'999'999ULL}});
  int calls = 0;
  std::string first_body;
  server.post("/api/auth/oauth2/token", [&](const httplib::Request& req, httplib::Response& res) {
    // The first call succeeds and the second is refused, so one handler serves both halves of the
    // test.
    if (++calls == 1) {
      first_body = req.body;
      res.set_content(json{{"id_token", id}, {"access_token", "acc"}, {"expires_in", "120"}}.dump(),
                      "application/json");
    } else {
      // A provider that echoes what it was sent.
      res.status = 400;
      res.set_content(json{{"error_description", "unknown token " + req.get_param_value("refresh_token")}}.dump(),
                      "application/json");
    }
  });
  server.start();

  Session old{"old-id", "very-secret-refresh", 1, std::nullopt, std::nullopt};
  auto fresh = refresh_session(old, options_for(server));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->id_token, id);
  EXPECT_EQ(fresh->refresh_token, "very-secret-refresh") << "kept: the reply brought none";
  // Taken from the exp claim of the new ID token; the expires_in of the reply concerns only the
  // access token here.
  EXPECT_EQ(fresh->expires_at, 9'999'999'999ULL);
  // Compared whole, which fixes the order of the fields as well as their values.
  EXPECT_EQ(first_body,
            "grant_type=refresh_token&refresh_token=very-secret-refresh&client_id=norv-suite");

  auto refused = refresh_session(old, options_for(server));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().retryable);
  // The provider sent the token back in its description, and the client has put … in its place.
  EXPECT_EQ(refused.error().message, "HTTP 400: unknown token …");

  Session none{"id", std::nullopt, 1, std::nullopt, std::nullopt};
  auto no_token = refresh_session(none, options_for(server));
  ASSERT_FALSE(no_token);
  EXPECT_FALSE(no_token.error().retryable);
  EXPECT_EQ(no_token.error().message, "no refresh token");
  // The count stays at the two calls above, so the missing token was noticed before anything was
  // sent.
  EXPECT_EQ(server.count("/api/auth/oauth2/token"), 2u) << "no request without a refresh token";
}

TEST(ExchangeCode, WrapsTheFailureAndHidesTheCode) {
  test::FakeServer server;
  server.post("/api/auth/oauth2/token", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    // get_param_value gives the decoded code, so the reply repeats the secret exactly as the
    // client knows it.
    res.set_content(json{{"error", "bad code " + req.get_param_value("code")}}.dump(), "application/json");
  });
  server.start();
  auto r = exchange_code("the-secret-code", "verifier", "http://127.0.0.1:1/callback", options_for(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "token exchange failed: HTTP 400: bad code …");
}

// Secrets with "+", "/" and "=" come back URL-encoded from many servers.
TEST(ExchangeCode, HidesTheSecretsInEveryEchoedForm) {
  // Each secret has characters that URL encoding changes, so its raw and escaped forms differ.
  // "c+de/4=x" becomes "c%2Bde%2F4%3Dx", or "c%2bde%2f4%3dx" in lower case.
  const std::string code = "c+de/4=x", verifier = "v/er+if";
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> echo;
  };
  auto lower = [](std::string s) {
    // std::tolower is defined only for unsigned char values and EOF, hence the inner cast.
    // Lowering the whole text alters just the escapes, as both secrets are lower case already.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const Case cases[] = {
      {"raw", [](const std::string& s) { return s; }},
      {"form-encoded", [](const std::string& s) { return form_encode_value(s); }},
      {"lower-case escapes", [&](const std::string& s) { return lower(form_encode_value(s)); }},
      {"only the reserved characters", [](const std::string& s) {
         std::string out;
         for (char c : s) out += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
         return out;
       }},
  };
  for (const auto& c : cases) {
    // A new server for each case, since its handler refers to the c of this round.
    test::FakeServer server;
    server.post("/api/auth/oauth2/token", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = 400;
      res.set_content(json{{"error", "bad code " + c.echo(req.get_param_value("code")) + " for " +
                                         c.echo(req.get_param_value("code_verifier"))}}
                          .dump(),
                      "application/json");
    });
    server.start();
    auto r = exchange_code(code, verifier, "http://127.0.0.1:1/callback", options_for(server));
    ASSERT_FALSE(r) << c.what;
    // Both secrets have to be replaced, each in its own place, while the words around them stay
    // readable.
    EXPECT_EQ(r.error(), "token exchange failed: HTTP 400: bad code … for …") << c.what;
  }

  // The same rule for a refresh: "re/fresh+token==" comes back as "re%2Ffresh%2Btoken%3D%3D" and
  // still has to be hidden.
  test::FakeServer server;
  server.post("/api/auth/oauth2/token", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    res.set_content(json{{"error", "unknown " + form_encode_value(req.get_param_value("refresh_token"))}}.dump(),
                    "application/json");
  });
  server.start();
  Session old{"id", "re/fresh+token==", 1, std::nullopt, std::nullopt};
  auto refused = refresh_session(old, options_for(server));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "HTTP 400: unknown …");
}

}  // namespace
}  // namespace norv::auth
