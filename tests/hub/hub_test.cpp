/*
 * Follows the hub from a stored session to the answer a page sees: choosing credentials, fetching
 * over TLS, and falling back to a cache file when the account or the network fails. Many of the
 * tests are tables, and where state could carry over each row gets a store and a directory of its
 * own. The session generation is one counter for the whole process and several tests move it, so
 * it is compared with a value read earlier and not with a fixed number.
 */
#include "hub/hub.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/text_clean.hpp"
#include "base/time.hpp"
#include "hub_fixtures.hpp"
#include "support/deep_json.hpp"
#include "platform/files.hpp"

namespace norv::hub {
namespace {

using Kind = HubCredentials::Kind;
// A fixed time that is passed in as an argument, so that a row can hit the expiry limit to the
// second.
constexpr uint64_t now = 1'700'000'000;

// The email exists only as a claim inside the ID token, so leaving it out of the claims makes a
// session without one. The refresh token "r1" or "r2" tells an old session from a renewed one.
auth::Session session_for(const json& claims, uint64_t expires_at, const std::string& refresh = "r1") {
  auth::Session s;
  s.id_token = test::make_id_token(claims);
  s.refresh_token = refresh;
  s.expires_at = expires_at;
  return s;
}

// Each row asks for credentials once and then checks the outcome, the email, the number of
// refreshes and what is left in the store.
TEST(HubCredentials, FreshDueRefreshedAndLostRaces) {
  const auto alice = session_for({{"email", "Alice@Example.COM"}}, now + 3600);
  const auto renewed = session_for({{"email", "alice@example.com"}}, now + 7200, "r2");
  const auto renewed_no_email = session_for({{"sub", "a"}}, now + 7200, "r2");
  // Expires exactly 60 seconds from now, which still counts as due, so even a successful refresh
  // does not make it usable.
  const auto renewed_due = session_for({{"email", "alice@example.com"}}, now + 60, "r2");
  struct Case {
    const char* what;
    std::optional<auth::Session> stored;
    std::optional<auth::TokenResult<auth::Session>> refresh;  // none: must not be called
    Kind kind;
    std::optional<std::string> email;
    std::optional<auth::Session> stored_after;
    bool sign_out_during_refresh = false;
  };
  // A session is due when 60 seconds or less remain: now + 60 is refreshed, now + 3600 is not.
  // Ready rows give the email in lower case, while stale rows give it as the token has it. A fresh
  // session without an email counts as signed out but stays in the store.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, Kind::signed_out, std::nullopt, std::nullopt},
      {"fresh, email lower-cased", alice, std::nullopt, Kind::ready, "alice@example.com", alice},
      {"fresh without email", session_for({{"sub", "a"}}, now + 3600), std::nullopt, Kind::signed_out, std::nullopt,
       session_for({{"sub", "a"}}, now + 3600)},
      {"expiring in exactly 60 s is due", session_for({{"email", "Alice@Example.COM"}}, now + 60), renewed, Kind::ready,
       "alice@example.com", renewed},
      {"refresh refused: stale, kept", session_for({{"email", "Alice@Example.COM"}}, now + 10),
       auth::TokenResult<auth::Session>(std::unexpected(auth::TokenError{false, "HTTP 400: invalid_grant"})),
       Kind::stale, "Alice@Example.COM", session_for({{"email", "Alice@Example.COM"}}, now + 10)},
      {"renewed but due as well: stale, stored", session_for({{"email", "a@x"}}, now), renewed_due, Kind::stale, "a@x",
       renewed_due},
      {"renewed without email keeps the old one", session_for({{"email", "A@X"}}, now), renewed_no_email, Kind::ready,
       "a@x", renewed_no_email},
      {"signed out while refreshing", session_for({{"email", "a@x"}}, now), renewed, Kind::changed, std::nullopt,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::MemoryStore store;
    store.put(c.stored);
    int calls = 0;
    auto services = test::test_services(dir, store, [&](const auth::Session&) -> auth::TokenResult<auth::Session> {
      ++calls;
      // Plays a sign-out that happens while the refresh is under way, clearing the store and
      // moving the generation together under the lock. The renewed session must then be dropped,
      // because storing it would sign the user in again.
      if (c.sign_out_during_refresh) {
        std::lock_guard lock(auth::session_store_lock);
        store.put(std::nullopt);
        ++auth::session_generation;
      }
      return *c.refresh;
    });
    // Read before the call, so that the steps made by the call itself can be counted below.
    const uint64_t before = auth::session_generation;
    HubCredentials got = hub_credentials(services, now);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.email, c.email) << c.what;
    EXPECT_EQ(calls, c.refresh ? 1 : 0) << c.what;
    EXPECT_EQ(store.get(), c.stored_after) << c.what;
    // Ready credentials carry the token now in the store and the generation after any refresh. A
    // refresh moves the generation by exactly one, and a session used as it is does not move it.
    if (got.ready()) {
      EXPECT_EQ(got.token, c.stored_after->id_token) << c.what;
      EXPECT_EQ(got.generation, auth::session_generation.load()) << c.what;
      EXPECT_EQ(got.generation - before, c.refresh ? 1u : 0u) << c.what;
    }
  }
}

// The stored session is good for another hour, so the failing lock is the only thing that can lead
// to signed_out here.
TEST(HubCredentials, AStoreWhoseRefreshLockCannotBeHadIsSignedOut) {
  class Unlockable : public test::MemoryStore {
   public:
    Result<platform::FileLock> lock_for_refresh() const override {
      return fail("Windows could not open your protected Suite storage.");
    }
  } store;
  store.put(session_for({{"email", "a@x"}}, now + 3600));
  test::TempDir dir;
  bool refreshed = false;
  auto services = test::test_services(dir, store, [&](const auth::Session& s) -> auth::TokenResult<auth::Session> {
    refreshed = true;
    return s;
  });
  EXPECT_EQ(hub_credentials(services, now).kind, Kind::signed_out);
  EXPECT_FALSE(refreshed);
}

// The answers are compared as whole texts. That works because the JSON library writes object keys
// in sorted order, whatever order they were set in.
TEST(HubAnswers, AccountStatesAndTheCacheTheyFallBackTo) {
  test::TempDir dir;
  auto path = dir.path() / "hub-cache.json";
  // The only cached entry: alice's "learning" part, saved at time 42. An answer below with
  // "cached":true can only come from it.
  hub_cache_write(path, "alice@example.com", "learning", 42, json{{"orgs", {"O"}}});
  struct Case {
    const char* what;
    HubCredentials credentials;
    std::string expected;
  };
  // The credentials are given as kind, token and email. Of the stale rows only the one with
  // alice's address, in any case, may show the cached data, and bob must not see it.
  const Case cases[] = {
      {"signed out", {Kind::signed_out},
       R"({"as_of":null,"cached":false,"data":null,"message":"Sign in with Norv ID to see this.","state":"signed_out"})"},
      {"changed", {Kind::changed},
       R"({"as_of":null,"cached":false,"data":null,"message":"Your Norv ID account changed. Refresh to load the new account.","state":"changed"})"},
      {"stale, capitals find the lower-cased cache", {Kind::stale, "", "ALICE@Example.com"},
       R"({"as_of":42,"cached":true,"data":{"orgs":["O"]},"message":"Your Norv ID sign-in has expired. Sign in again to refresh.","state":"stale"})"},
      {"stale, another account's cache", {Kind::stale, "", "bob@example.com"},
       R"({"as_of":null,"cached":false,"data":null,"message":"Your Norv ID sign-in has expired. Sign in again to refresh.","state":"stale"})"},
      {"stale without email", {Kind::stale},
       R"({"as_of":null,"cached":false,"data":null,"message":"Your Norv ID sign-in has expired. Sign in again to refresh.","state":"stale"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hub_account_answer(c.credentials, path, "learning").dump(), c.expected) << c.what;
  }
  // The account matches but this part was never cached, so the answer has only the message. The
  // next call asks for the part that exists.
  EXPECT_EQ(hub_offline_answer("down", path, "alice@example.com", "connections").dump(),
            R"({"as_of":null,"cached":false,"data":null,"message":"down","state":"offline"})");
  EXPECT_EQ(hub_offline_answer("down", path, "alice@example.com", "learning").dump(),
            R"({"as_of":42,"cached":true,"data":{"orgs":["O"]},"message":"down","state":"offline"})");

  const json ok = hub_answer("ok", std::nullopt, json::array(), 7);
  const uint64_t g = auth::session_generation;
  // The flag says whether the generation matters to this answer. With true, an answer made under
  // another generation becomes "changed" and loses its data; with false, even g + 1 lets it
  // through untouched.
  EXPECT_EQ(hub_generation_check(ok, true, g), ok);
  EXPECT_EQ(hub_generation_check(ok, false, g + 1), ok);
  EXPECT_EQ(hub_generation_check(ok, true, g + 1)["state"], "changed");
  EXPECT_EQ(hub_generation_check(ok, true, g + 1)["data"], nullptr);
}

TEST(HubCache, OneFilePerAccountWithWholeReplacement) {
  test::TempDir dir;
  auto path = dir.path() / "nested" / "hub-cache.json";
  // The folder "nested" does not exist yet, so the writer has to create it.
  hub_cache_write(path, "a@x", "connections", 1, json{{"c", 1}});
  // A second part for the same account joins the first one in the file.
  hub_cache_write(path, "a@x", "learning", 2, json{{"l", 2}});
  EXPECT_EQ(*platform::read_file(path),
            R"({"connections":{"as_of":1,"data":{"c":1}},"email":"a@x","learning":{"as_of":2,"data":{"l":2}}})");
  // No temporary file may stay behind after a write.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nested" / "hub-cache.tmp"));
  // Another account replaces the whole file, so nothing of a@x is left, not even the "connections"
  // part that this write does not touch.
  hub_cache_write(path, "b@x", "learning", 3, nullptr);
  EXPECT_EQ(*platform::read_file(path), R"({"email":"b@x","learning":{"as_of":3,"data":null}})");

  struct Read {
    const char* what;
    std::string file;
    bool found;
  };
  // Only the first row is a usable entry; each of the others breaks one rule. The time must be a
  // whole number that is not negative, the data must be present and the email must match exactly.
  // Lower-casing is left to the callers, as the account answers above show. In the last row the
  // text alone has hub_cache_cap letters, so the file as a whole goes over the limit.
  const Read reads[] = {
      {"good", R"({"email":"a@x","learning":{"as_of":5,"data":[1]}})", true},
      {"negative as_of", R"({"email":"a@x","learning":{"as_of":-5,"data":[1]}})", false},
      {"fractional as_of", R"({"email":"a@x","learning":{"as_of":1.5,"data":[1]}})", false},
      {"text as_of", R"({"email":"a@x","learning":{"as_of":"5","data":[1]}})", false},
      {"no data", R"({"email":"a@x","learning":{"as_of":5}})", false},
      {"email differs in case", R"({"email":"A@x","learning":{"as_of":5,"data":[1]}})", false},
      {"not JSON", R"({"email":"a@x",)", false},
      {"a list", R"([1])", false},
      {"larger than a cache grows",
       R"({"email":"a@x","learning":{"as_of":5,"data":")" + std::string(hub_cache_cap, 'x') + R"("}})", false},
  };
  for (const auto& r : reads) {
    { std::ofstream(path) << r.file; }
    EXPECT_EQ(hub_cache_read(path, "a@x", "learning").has_value(), r.found) << r.what;
  }
  // A broken file is replaced by a fresh one of the writer's account.
  hub_cache_write(path, "a@x", "learning", 9, 1);
  // The last row left an oversized file behind, and the write still has to succeed over it.
  EXPECT_EQ(hub_cache_read(path, "a@x", "learning")->as_of, 9u);
  // A missing file reads as no entry, not as an error.
  std::filesystem::remove(path);
  EXPECT_FALSE(hub_cache_read(path, "a@x", "learning"));
}

TEST(HubCache, WrittenOnlyWhileTheGenerationAndTheStoredAccountHold) {
  const auto alice = session_for({{"email", "Alice@x"}}, now + 3600);
  // Filled in by hand, as if obtained before the change that each row makes. The email is in lower
  // case although the token says "Alice@x".
  HubCredentials held;
  held.kind = Kind::ready;
  held.token = alice.id_token;
  held.email = "alice@x";
  struct Case {
    const char* what;
    std::optional<auth::Session> stored;  // what another process left in the store
    bool move_generation;
    bool written;
  };
  // The account is compared by email without regard to case, and not by token: a session renewed
  // elsewhere as "alice@X" still counts as the same one. The last row leaves the store as it was,
  // so only the generation can give the change away.
  const Case cases[] = {
      {"unchanged", alice, false, true},
      {"renewed by another process for the same account",
       session_for({{"email", "alice@X"}}, now + 7200, "r2"), false, true},
      {"signed out by another process", std::nullopt, false, false},
      {"another account signed in by another process", session_for({{"email", "bob@x"}}, now + 3600), false, false},
      {"changed in this process", alice, true, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir.path() / "hub-cache.json";
    test::MemoryStore store;
    store.put(c.stored);
    HubCredentials credentials = held;
    // The current generation is taken first and moved afterwards, so that in the last row the
    // credentials are one step behind.
    credentials.generation = auth::session_generation;
    if (c.move_generation) ++auth::session_generation;
    EXPECT_EQ(hub_session_current(store, credentials), c.written) << c.what;
    EXPECT_EQ(hub_cache_write_if_current(store, path, credentials, "learning", 1, 1), c.written) << c.what;
    // The directory is new for each row, so a file here can only come from this write, and a
    // refused write must leave none.
    EXPECT_EQ(std::filesystem::exists(path), c.written) << c.what;
  }
}

TEST(LmsResourceUrl, EncodesEveryByteButTheUnreserved) {
  EXPECT_EQ(lms_resource_url("https://l", "a b/c"), "https://l/resources/a%20b%2Fc");
  EXPECT_EQ(lms_resource_url("https://l", "\u00e9"), "https://l/resources/%C3%A9");
  EXPECT_EQ(lms_resource_url("https://l", "Az09-_.~"), "https://l/resources/Az09-_.~");
  EXPECT_EQ(lms_resource_url("https://l", "?#%"), "https://l/resources/%3F%23%25");
}

TEST(HubGet, EveryKindOfReplyAgainstARealTlsServer) {
  const std::string token = test::make_id_token({{"email", "a@x"}});
  test::FakeServer server;
  // The address chooses the reply: the number is the status and the word is the body, so
  // "/r/403/link" answers 403 with the error link_required.
  server.routes().Get(R"(/r/(\d+)/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    // A request with the wrong bearer or Accept header gets 400, which matches no row, so the
    // headers are checked in every case.
    if (test::bearer_of(req) != token || req.get_header_value("Accept") != "application/json") {
      res.status = 400;
      return;
    }
    res.status = std::stoi(req.matches[1]);
    std::string body = req.matches[2];
    if (body == "empty") res.set_content("", "application/json");
    else if (body == "html") res.set_content("<html>no</html>", "text/html");
    else if (body == "link") res.set_content(R"({"error":"link_required"})", "application/json");
    else if (body == "ambiguous") res.set_content(R"({"error":"ambiguous_account"})", "application/json");
    else if (body == "other") res.set_content(R"({"error":"nope"})", "application/json");
    else if (body == "number") res.set_content("42 \n", "application/json");
    else if (body == "trailing") res.set_content("{} x", "application/json");
    else if (body == "big") res.set_content("[\"" + std::string(hub_reply_cap, 'a') + "\"]", "application/json");
    else if (body == "atcap") res.set_content("\"" + std::string(hub_reply_cap - 2, 'a') + "\"", "application/json");
    else if (body == "redirect") res.set_redirect("/r/201/json");
    else if (body == "deep") res.set_content(test::nested_arrays(200'000), "application/json");
    else if (body == "deepmap") res.set_content(test::nested_objects(150'000), "application/json");
    else res.set_content(R"({"ok":true})", "application/json");
  });
  server.start();
  test::TempDir dir;
  test::MemoryStore store;
  auto services = test::test_services(dir, store, nullptr);
  using K = HubReply::Kind;
  struct Case {
    const char* path;
    K kind;
    std::string text;
  };
  // A 401 is unauthorized whatever its body says. The body of a 403 is read for the two known
  // errors, and with anything else in it the reply is unauthorized too. On a 404 the same error
  // text changes nothing. The size limit is inclusive: "atcap" is hub_reply_cap - 2 letters and
  // two quotes, exactly the cap, while "big" comes to four bytes more and is refused.
  const Case cases[] = {
      {"/r/200/json", K::value, ""},
      {"/r/200/number", K::value, ""},
      {"/r/204/empty", K::failed, "the reply was not JSON"},
      {"/r/200/empty", K::failed, "the reply was not JSON"},
      {"/r/200/trailing", K::failed, "the reply was not JSON"},
      {"/r/200/big", K::failed, "the reply was not JSON"},
      {"/r/200/atcap", K::value, ""},
      {"/r/401/json", K::unauthorized, ""},
      {"/r/401/html", K::unauthorized, ""},
      {"/r/403/html", K::unauthorized, ""},
      {"/r/403/other", K::unauthorized, ""},
      {"/r/403/link", K::link_required, ""},
      {"/r/403/ambiguous", K::ambiguous_account, ""},
      {"/r/404/link", K::failed, "HTTP 404"},
      {"/r/500/json", K::failed, "HTTP 500"},
      {"/r/500/html", K::failed, "HTTP 500"},
      {"/r/302/redirect", K::failed, "the reply was not JSON"},
      // Under the cap, but nested far deeper than any reader goes.
      {"/r/200/deep", K::failed, "the reply was not JSON"},
      {"/r/201/deepmap", K::failed, "the reply was not JSON"},
      {"/r/403/deep", K::unauthorized, ""},
  };
  for (const auto& c : cases) {
    HubReply r = hub_get(services, server.url(c.path), token);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    EXPECT_EQ(r.text, c.text) << c.path;
  }
  // A bare number followed by white space is a complete JSON reply, unlike the "trailing" body,
  // where text follows the value.
  EXPECT_EQ(hub_get(services, server.url("/r/200/number"), token).value, 42);
  // The redirect's target has a route of its own on this server, so a followed redirect would be
  // counted here.
  EXPECT_EQ(server.count("/r/201/json"), 0u) << "a redirect is not followed with the bearer";
}

TEST(HubGet, HostileServicesEndlessSlowOrCutOff) {
  using namespace std::chrono_literals;
  const std::string token = test::make_id_token({{"email", "a@x"}});
  test::FakeServer server;
  // Written on the server's thread and read by the test, hence atomic.
  std::atomic<uint64_t> sent{0};
  server.get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // A type the fake does not compress, so the bytes go out as they are made.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      // Letters that do not compress away, inside a string that never ends.
      static thread_local std::mt19937 random(7);
      std::string chunk(64 * 1024, ' ');
      for (char& c : chunk) c = static_cast<char>('a' + random() % 26);
      // Only the first chunk opens the string. The letters after it hold no quote, so the value
      // never ends and only the size limit can stop the reading.
      if (sent == 0) chunk[0] = '"';
      sent += chunk.size();
      return sink.write(chunk.data(), chunk.size());
    });
  });
  test::Gate slow;
  server.get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    slow.arrive();
    res.set_content("{}", "application/json");
  });
  server.get("/cut", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes, sends three and then gives up.
    res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("[1,", 3);
      return false;  // the connection drops before the announced length
    });
  });
  server.start();
  test::TempDir dir;
  test::MemoryStore store;
  auto services = test::test_services(dir, store, nullptr);
  // Far below the 30 seconds a Gate waits, so the client's time limit is reached while the handler
  // is still held.
  services.hub_timeout = 500ms;

  HubReply endless = hub_get(services, server.url("/endless"), token);
  EXPECT_EQ(endless.text, "the reply was not JSON");
  // The limit is loose on purpose, since the server may have made more chunks and the connection
  // may hold more bytes than the client has read.
  EXPECT_LT(sent.load(), 8 * hub_reply_cap) << "reading stopped near the cap";

  HubReply late = hub_get(services, server.url("/slow"), token);
  // Lets the held handler finish now, so that the server does not have to wait out the gate's own
  // limit.
  slow.release();
  EXPECT_EQ(late.kind, HubReply::Kind::failed);
  // The first letter is left out so that the text matches with a capital or a small one.
  EXPECT_NE(late.text.find("imed out"), std::string::npos) << late.text;

  HubReply cut = hub_get(services, server.url("/cut"), token);
  EXPECT_EQ(cut.kind, HubReply::Kind::failed);
  // A body that breaks off is reported as a reading failure and not as bad JSON, although "[1,"
  // would not parse either.
  EXPECT_EQ(cut.text, "could not read the reply");
}

TEST(HubGet, TransportFailuresNeverShowTheToken) {
  const std::string token = test::make_id_token({{"email", "a@x"}});
  test::TempDir dir;
  test::MemoryStore store;
  auto services = test::test_services(dir, store, nullptr);
  // The token sits where curl quotes it back: in the address's authority.
  HubReply r = hub_get(services, "https://127.0.0.1:" + token + "/api/suite/learning", token);
  ASSERT_EQ(r.kind, HubReply::Kind::failed);
  // Looks for the first ten characters only, so that a shortened token is found as well.
  EXPECT_EQ(r.text.find(token.substr(0, 10)), std::string::npos) << r.text;
  // The ellipsis shows that something was left out of the message.
  EXPECT_NE(r.text.find("\u2026"), std::string::npos) << r.text;
  // Counted in characters and not in bytes, since the ellipsis alone takes three bytes in UTF-8.
  EXPECT_LE(utf8_char_count(r.text), transport_text_limit);

  // An untrusted certificate fails below HTTP too.
  test::FakeServer untrusted(test::TestCa::untrusted().localhost());
  untrusted.serve("/x", "{}");
  untrusted.start();
  r = hub_get(services, untrusted.url("/x"), token);
  EXPECT_EQ(r.kind, HubReply::Kind::failed);
  // The handshake failed before any request was sent, so the bearer never reached this server.
  EXPECT_EQ(untrusted.count("/x"), 0u);
}

}  // namespace
}  // namespace norv::hub
