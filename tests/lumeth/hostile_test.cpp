// Peers that misbehave: tool servers with replies the MCP SDK never sends
// (wrong id, error member, oversized, endless, slow, redirecting, cut
// UTF-8), a local model server that does the same, and an identity
// provider with odd registration and token replies.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/sign_in.hpp"
#include "auth/token_client.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/local_model.hpp"
#include "lumeth/tools.hpp"
#include "lumeth_fixtures.hpp"

namespace norv::lumeth {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

const std::string connect_first(connect_first_text);
// This line answers a call only because the client sends id 1, not a running number: it must still
// match after a whole table of earlier calls.
const std::string ok_line = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Two tasks due."}]}})";

// Writes the body in pieces until the client goes, with a pause between them.
void stream(httplib::Response& res, std::string first, std::string then, std::chrono::milliseconds pause,
            const char* type = "text/event-stream") {
  // httplib calls this repeatedly after the handler has returned, hence the copies. The offset
  // counts the bytes sent so far, so it is 0 only for the opening piece, and as sink.done() is
  // never called the body has no regular end.
  res.set_chunked_content_provider(type, [first, then, pause](size_t offset, httplib::DataSink& sink) {
    if (offset == 0) return sink.write(first.data(), first.size());
    std::this_thread::sleep_for(pause);
    return sink.is_writable() && sink.write(then.data(), then.size());
  });
}

// A piece repeated to about 64 KiB, so that an endless body is quick to fill.
std::string many(std::string_view piece) {
  // The last piece may pass the mark: the 13 byte keep-alive line is added 5042 times, giving
  // 65546 bytes. An empty piece would never end the loop.
  std::string out;
  while (out.size() < 65536) out += piece;
  return out;
}

// Signs in through the node provider, then puts a scripted server in the place of the tool server,
// so that a valid token meets whatever reply_ answers. A test sets reply_ before it runs an action
// that reaches /mcp.
class HostileTools : public test::ConnectedTest {
 protected:
  void SetUp() override {
    test::ConnectedTest::SetUp();
    // GTEST_SKIP leaves only the base SetUp, so without this check the lines below would run with
    // no provider to connect to.
    if (IsSkipped()) return;
    // A handler may still run for a case the client gave up on: it runs its own copy.
    fake_.post("/mcp", [this](const httplib::Request&, httplib::Response& res) {
      std::function<void(httplib::Response&)> reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      // Runs outside the lock, so a handler that sleeps does not hold up set_reply for the next
      // case.
      reply(res);
    });
    fake_.start();
    elsewhere_.post("/mcp", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(ok_line, "application/json");
    });
    elsewhere_.start();
    // run() builds its services from mcp_base_ on each call, so the address must change before
    // connecting: the token is asked for this resource.
    mcp_base_ = fake_.origin();
    ASSERT_EQ(run("connect"), ordered_json({{"write", false}}));
  }

  void set_reply(std::function<void(httplib::Response&)> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

  std::mutex mutex_;
  std::function<void(httplib::Response&)> reply_;
  FakeServer fake_, elsewhere_;
};

// The rows share a single connection, so a row that dropped it would make the following ones
// answer connect_first instead of their own text.
TEST_F(HostileTools, RepliesTheSdkNeverSendsEndInTheirTexts) {
  const std::string cap_pad(reply_cap_bytes, 'x');
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> reply;
    Result<std::string> answer;
    std::chrono::milliseconds timeout = 20s;
  };
  // A timeout, redirect, 500 or 403 gives no confirmation, and only a 401 asks to connect first. A
  // reply with the wrong id or an error member is declined. In the split character row, cap - 1
  // spaces leave room for one of the two bytes of é, so the kept part ends inside the character
  // and counts as incomplete.
  const Case cases[] = {
      {"wrong id",
       [](auto& res) {
         res.set_content(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"x"}]}})",
                         "application/json");
       },
       fail(std::string(declined_text))},
      {"error member",
       [](auto& res) {
         res.set_content("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32603,\"message\":"
                         "\"boom\"}}\n\n",
                         "text/event-stream");
       },
       fail(std::string(declined_text))},
      {"oversized stream, result before the cap",
       [&](auto& res) { res.set_content("data: " + ok_line + "\n\ndata: " + cap_pad + "\n\n", "text/event-stream"); },
       "Two tasks due."},
      {"oversized plain JSON",
       [&](auto& res) {
         // The closing quote and brackets lie beyond the cap, so the kept part cannot parse as
         // JSON. The stream row above survives a similar length because its result line is
         // complete before the cut.
         res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":")" + cap_pad + "\"}]}}",
                         "application/json");
       },
       fail(std::string(unreadable_reply_text))},
      {"character split by the cap",
       [&](auto& res) { res.set_content(std::string(reply_cap_bytes - 1, ' ') + "é and more", "application/json"); },
       fail(std::string(incomplete_text))},
      {"exactly the cap",
       [&](auto& res) {
         std::string body = "data: " + ok_line + "\n";
         // Fills up with line ends to reply_cap_bytes exactly, one byte short of being oversized.
         // The first of them makes the blank line that ends the event.
         res.set_content(body + std::string(reply_cap_bytes - body.size(), '\n'), "text/event-stream");
       },
       "Two tasks due."},
      {"endless stream", [&](auto& res) { stream(res, "data: " + ok_line + "\n\n", many(": keep-alive\n"), 0ms); },
       "Two tasks due."},
      {"slow body", [&](auto& res) { stream(res, "data: ", "{", 300ms); }, fail(std::string(incomplete_text)), 1s},
      {"no answer in time",
       [](auto& res) {
         // Three times the row's 500 ms, with a good answer after it, so that only the time limit
         // can fail the call. The handler may sleep on while later rows run.
         std::this_thread::sleep_for(1500ms);
         res.set_content(ok_line, "application/json");
       },
       fail(std::string(no_confirmation_text)), 500ms},
      {"redirect",
       [&](auto& res) { res.set_redirect(elsewhere_.url("/mcp"), 307); }, fail(std::string(no_confirmation_text))},
      {"server error", [](auto& res) { res.status = 500; }, fail(std::string(no_confirmation_text))},
      {"forbidden", [](auto& res) { res.status = 403; }, fail(std::string(no_confirmation_text))},
      {"token refused", [](auto& res) { res.status = 401; }, fail(connect_first)},
      {"not UTF-8", [](auto& res) { res.set_content("{\"id\":1,\"x\":\"\xff\"}", "application/json"); },
       fail(std::string(incomplete_text))},
  };
  for (const auto& c : cases) {
    set_reply(c.reply);
    service_timeout_ = c.timeout;
    EXPECT_EQ(run("tasks"), c.answer.has_value() ? Result<ordered_json>(ordered_json(*c.answer))
                                                  : Result<ordered_json>(fail(c.answer.error())))
        << c.name;
  }
  // The bearer never followed the redirect.
  EXPECT_EQ(elsewhere_.requests().size(), 0u);
  // A JWT starts with ey, the base64url of a JSON object's opening brace and quote, so this shows
  // that the requests carried a real token and not an empty one.
  for (const auto& r : fake_.requests()) EXPECT_TRUE(r.header("Authorization").starts_with("Bearer ey"));
  // Failed reads changed nothing: the connection still answers.
  set_reply([](auto& res) { res.set_content(ok_line, "application/json"); });
  EXPECT_EQ(run("tasks"), ordered_json("Two tasks due."));
}

// The change is made inside the tool server's handler, while the call is under way, and a valid
// answer follows it. That answer must be dropped, as the connection it was fetched for no longer
// stands.
TEST_F(HostileTools, AnAccountChangeDuringTheCallVoidsItsAnswer) {
  struct Case {
    const char* name;
    std::function<void()> during;
  };
  // The first row keeps the account and address and changes only the salt, which gives a different
  // ID token: a connection belongs to one sign-in, not to an address.
  const Case cases[] = {
      {"new sign-in", [&] { sign_in_as("alice", "alice@example.com", {}, "during"); }},
      {"disconnected", [] { disconnect_work_apps(); }},
      {"signed out", [] { ASSERT_TRUE(auth::sign_out()); }},
  };
  for (const auto& c : cases) {
    sign_in_as("alice", "alice@example.com");
    ASSERT_TRUE(run("connect")) << c.name;
    set_reply([&](httplib::Response& res) {
      c.during();
      res.set_content(ok_line, "application/json");
    });
    EXPECT_EQ(run("tasks"), test::refused(connect_first)) << c.name;
  }
}

class HostileModel : public test::LumethTest {
 protected:
  void SetUp() override {
    LumethTest::SetUp();
    model_.start();
    elsewhere_.start();
    model_server_ = model_.origin();
  }
  FakeServer model_{false}, elsewhere_{false};
};

TEST_F(HostileModel, EndlessSlowAndRedirectingRepliesFailWithTheirTexts) {
  const std::string tags = R"({"models":[{"name":"qwen3:8b"}]})";
  const std::string start(start_model_text), failed(generation_failed_text);
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  std::mutex mutex;
  Handler on_tags, on_generate;
  // Returns a copy taken under the lock; the handler then runs without it, so the loop below can
  // replace a handler while an earlier one is still busy.
  auto current = [&](Handler& h) {
    std::lock_guard lock(mutex);
    return h;
  };
  model_.get("/api/tags", [&](const auto& req, auto& res) { current(on_tags)(req, res); });
  model_.post("/api/generate", [&](const auto& req, auto& res) { current(on_generate)(req, res); });
  elsewhere_.post("/api/generate", [](const auto&, auto& res) { res.set_content(R"({"response":"x"})", "application/json"); });
  auto plain_tags = [&](const auto&, auto& res) { res.set_content(tags, "application/json"); };
  struct Case {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> tags, generate;
    std::string answer;
    std::chrono::milliseconds timeout = 75s;
  };
  // The first two rows leave generate empty because a failed list has to end the attempt before
  // any generation. In the slow row a piece arrives every 200 ms, so a limit on silence would
  // never strike: the 600 ms must bound the whole reply.
  const Case cases[] = {
      {"endless model list", [](const auto&, auto& res) { stream(res, "{\"models\":[", many("{\"name\":\"x\"},"), 0ms, "application/json"); },
       {}, start},
      {"redirected list", [&](const auto&, auto& res) { res.set_redirect(elsewhere_.url("/api/tags"), 302); }, {},
       start},
      {"endless reply", plain_tags,
       [](const auto&, auto& res) { stream(res, "{\"response\":\"", many("more "), 0ms, "application/json"); }, failed},
      {"slow reply", plain_tags,
       [](const auto&, auto& res) { stream(res, "{\"response\":\"", "more ", 200ms, "application/json"); }, failed,
       600ms},
      {"redirected generation", plain_tags,
       [&](const auto&, auto& res) { res.set_redirect(elsewhere_.url("/api/generate"), 307); }, failed},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      on_tags = c.tags;
      on_generate = c.generate;
    }
    model_timeout_ = c.timeout;
    EXPECT_EQ(generate_locally("the prompt", services()), Result<std::string>(fail(c.answer))) << c.name;
  }
  EXPECT_TRUE(elsewhere_.requests().empty());
}

// Norv ID with replies oidc-provider would not give; the browser comes back
// at once with a code.
class OddProvider : public test::LumethTest {
 protected:
  void SetUp() override {
    LumethTest::SetUp();
    idp_.post("/api/auth/oauth2/register", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      registration_ = req.body;
      res.status = register_status_;
      res.set_content(register_body_, "application/json");
    });
    idp_.post("/api/auth/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      token_form_ = req.body;
      res.status = token_status_;
      // The nonce comes from the last address the browser was given, and at() throws if there was
      // none. token_reply_ runs with mutex_ held, so it must not lock it again.
      res.set_content(token_reply_(query_.at("nonce")), "application/json");
    });
    idp_.start();
    issuer_ = idp_.origin();
    // Stands for a user who approves at once: the callback gets back the state from the address
    // and a fixed code. A thread makes the request, so the opener returns without waiting for the
    // callback's answer.
    browser_ = [this](std::string_view url) -> Status {
      std::lock_guard lock(mutex_);
      query_ = test::query_of(std::string(url));
      std::string back = query_["redirect_uri"] + "?code=the-code&state=" + query_["state"];
      walks_.emplace_back([back] {
        platform::HttpRequest req;
        req.url = back;
        req.timeout = 10s;
        (void)platform::HttpClient().send(req);
      });
      return {};
    };
    sign_in_as("alice", "alice@example.com");
  }
  void TearDown() override {
    // Destroying a thread that is still joinable ends the program, so the walks are joined first;
    // their 10 second timeout bounds the wait.
    for (auto& t : walks_) t.join();
    LumethTest::TearDown();
  }

  std::string id_token(const std::string& nonce, json changes = json::object()) {
    json claims = {{"iss", issuer_}, {"aud", "client-1"}, {"nonce", nonce}, {"sub", "alice"},
                   {"email", "alice@example.com"}};
    // update() replaces whole members, so a test names just the claim it bends: a changed iss
    // leaves audience, nonce and account right.
    claims.update(changes);
    return test::make_id_token(claims);
  }

  Result<ordered_json> connect() { return connect_work_apps("alice@example.com", WriteGrant::read, services()); }
  // A connected action that sends nothing: tells whether the connection is usable.
  bool usable() { return lumeth_dispatch("cancel", "", "alice@example.com", services()).has_value(); }

  FakeServer idp_;
  std::mutex mutex_;
  std::map<std::string, std::string> query_;
  std::string registration_, token_form_;
  int register_status_ = 201, token_status_ = 200;
  std::string register_body_ = R"({"client_id":"client-1"})";
  std::function<std::string(const std::string& nonce)> token_reply_;
  std::vector<std::thread> walks_;
};

TEST_F(OddProvider, SendsTheRegistrationAndTokenRequestsItShould) {
  token_reply_ = [&](const std::string& nonce) {
    return json({{"id_token", id_token(nonce)}, {"access_token", "tool-token"}, {"expires_in", 120}}).dump();
  };
  ASSERT_EQ(connect(), ordered_json({{"write", false}}));
  std::lock_guard lock(mutex_);
  const std::string redirect = query_["redirect_uri"];
  // The whole text is compared, so a change in member order fails too. The read grant asks for
  // suite:read alone beside openid and email.
  EXPECT_EQ(registration_, R"({"client_name":"Lumeth for Norv Suite","grant_types":["authorization_code"],)"
                           R"("redirect_uris":[")" + redirect + R"("],"response_types":["code"],)"
                           R"("scope":"openid email suite:read","token_endpoint_auth_method":"none"})");
  auto form = test::query_of("?" + token_form_);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "the-code");
  EXPECT_EQ(form["client_id"], "client-1");
  EXPECT_EQ(form["redirect_uri"], redirect);
  EXPECT_EQ(form["resource"], mcp_base_);
  EXPECT_EQ(auth::pkce_challenge(form["code_verifier"]), query_["code_challenge"]);
  // The map above holds decoded values, so the encoding and the last place are checked on the raw
  // body.
  EXPECT_TRUE(token_form_.ends_with("&resource=" + auth::form_encode_value(mcp_base_)));
}

TEST_F(OddProvider, ChecksTheRepliesAndKeepsTheEarlierConnectionOnFailure) {
  const std::string same_id = "Use the same Norv ID you signed in with.";
  auto reply = [&](std::function<json(const std::string&)> make) {
    token_reply_ = [make](const std::string& nonce) { return make(nonce).dump(); };
  };
  auto good = [&](const std::string& nonce) {
    return json{{"id_token", id_token(nonce)}, {"access_token", "tool-token"}};
  };
  reply(good);
  ASSERT_TRUE(connect());  // the earlier connection every failure below must keep
  struct Case {
    const char* name;
    std::function<void()> set;
    std::string error;
  };
  // Rows follow the flow: registration, token request, then the tokens. A missing or unreadable ID
  // token asks to connect first, while a readable one with a wrong claim asks for the same Norv
  // ID.
  const Case cases[] = {
      {"registration refused", [&] { register_status_ = 500; }, "Norv ID could not register this session."},
      {"registration not JSON", [&] { register_body_ = "<html>"; }, "Invalid registration."},
      {"no client id", [&] { register_body_ = R"({"client_id":7})"; }, "No client ID."},
      {"token refused", [&] { token_status_ = 400; }, "Norv ID declined the connection."},
      {"token reply not JSON", [&] { token_reply_ = [](const std::string&) { return std::string("oops"); }; },
       "Invalid session."},
      {"no ID token", [&] { reply([](const std::string&) { return json{{"access_token", "t"}}; }); }, connect_first},
      {"unreadable ID token",
       [&] { reply([](const std::string&) { return json{{"id_token", "x"}, {"access_token", "t"}}; }); },
       connect_first},
      {"audience as an array",
       [&] {
         reply([&](const std::string& n) {
           return json{{"id_token", id_token(n, {{"aud", {"client-1"}}})}, {"access_token", "t"}};
         });
       },
       same_id},
      {"another nonce",
       [&] { reply([&](const std::string&) { return json{{"id_token", id_token("other")}, {"access_token", "t"}}; }); },
       same_id},
      {"another issuer",
       [&] {
         reply([&](const std::string& n) {
           return json{{"id_token", id_token(n, {{"iss", "https://id.elsewhere.invalid"}})}, {"access_token", "t"}};
         });
       },
       same_id},
      {"another account",
       [&] {
         reply([&](const std::string& n) { return json{{"id_token", id_token(n, {{"sub", "bob"}})}, {"access_token", "t"}}; });
       },
       same_id},
      {"no access token", [&] { reply([&](const std::string& n) { return json{{"id_token", id_token(n)}}; }); },
       connect_first},
  };
  for (const auto& c : cases) {
    // Back to a good flow before set() spoils one thing; otherwise a row would inherit the faults
    // of the one before.
    register_status_ = 201;
    register_body_ = R"({"client_id":"client-1"})";
    token_status_ = 200;
    reply(good);
    c.set();
    EXPECT_EQ(connect(), Result<ordered_json>(fail(c.error))) << c.name;
    EXPECT_TRUE(usable()) << c.name;
  }
}

TEST_F(OddProvider, ASessionChangedDuringTheFlowVoidsIt) {
  token_reply_ = [&](const std::string& nonce) {
    return json({{"id_token", id_token(nonce)}, {"access_token", "tool-token"}}).dump();
  };
  auth::Session a = *test::stored_session();
  sign_in_as("alice", "alice@example.com", {}, "2");
  auth::Session b = *test::stored_session();
  // The owner check runs before the flow, after the token reply and under the slot's lock.
  test::SwitchingStore after_reply(a, b, 1), at_the_end(a, b, 2);
  // Load 1 gives a and load 2 gives b, so the check after the token reply meets the other sign-in.
  store_ = &after_reply;
  EXPECT_EQ(connect(), test::refused("Use the same Norv ID you signed in with."));
  // Loads 1 and 2 give a, load 3 gives b: the change shows only in the last check, where the new
  // connection must still be turned away.
  store_ = &at_the_end;
  EXPECT_EQ(connect(), test::refused(connect_first));
  store_ = nullptr;
  EXPECT_FALSE(usable());
}

TEST_F(OddProvider, TheTokenLifetimeIsCappedAndDefaulted) {
  struct Case {
    const char* expires_in;  // as the reply spells it; null: the member is left out
    int64_t lifetime_secs;
  };
  // A whole number is capped at 3600 seconds; a missing, negative, fractional or quoted one falls
  // back to 900, and 0 is taken as it is. 18446744073709551615 is the largest unsigned 64-bit
  // value, so the row after it no longer fits and must still be capped, not defaulted.
  const Case cases[] = {{"7200", 3600},
                        {"120", 120},
                        {nullptr, 900},
                        {"-5", 900},
                        {"60.5", 900},
                        {R"("3600")", 900},
                        {"0", 0},
                        {"18446744073709551615", 3600},
                        // Beyond 64 bits, however large.
                        {"18446744073709551616", 3600},
                        {"123456789012345678901234567890123456789012345678901234567890", 3600}};
  for (const auto& c : cases) {
    token_reply_ = [&](const std::string& nonce) {
      std::string r = json({{"id_token", id_token(nonce)}, {"access_token", "tool-token"}}).dump();
      // Spliced in as text before the closing brace, because a json number could not hold the
      // longest values exactly.
      if (c.expires_in) r.insert(r.size() - 1, std::string(R"(,"expires_in":)") + c.expires_in);
      return r;
    };
    offset_secs_ = 0;
    const char* what = c.expires_in ? c.expires_in : "(none)";
    ASSERT_TRUE(connect()) << what;
    // The clock also runs for real: the look before the end leaves room.
    if (c.lifetime_secs > 0) {
      // For 7200 the cap gives 3600: still usable at 3570 seconds, no longer at 3601. A lifetime
      // of 0 skips this look, having run out when granted.
      advance(std::chrono::seconds(c.lifetime_secs - 30));
      EXPECT_TRUE(usable()) << what;
    }
    advance(std::chrono::seconds(c.lifetime_secs > 0 ? 31 : 0));
    EXPECT_FALSE(usable()) << what;
  }
}

}  // namespace
}  // namespace norv::lumeth
