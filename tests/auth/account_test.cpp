/*
 * Tests how a stored session is kept fresh and how the sign-in status is reported. The first test
 * runs the refresh decision on a memory store with a fixed clock. The later refresh tests use the
 * protected store in a temporary folder, where other callers can change the session while a
 * refresh is under way. The rule they check is that a refresh may replace or remove only the
 * session it started from.
 */
#include "auth/account.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/protected_store.hpp"
#include "base/time.hpp"
#include "auth_fixtures.hpp"
#include "support/fake_server.hpp"
#include "support/test_ca.hpp"

namespace norv::auth {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t now = 1'700'000'000;

// With no time given, the access token goes together with its expiry, which leaves a session that
// must be refreshed.
Session with_access_expiry(std::optional<uint64_t> at) {
  Session s = test::fresh_session(now);
  if (at) s.access_expires_at = *at;
  else s.access_token.reset(), s.access_expires_at.reset();
  return s;
}

TEST(EnsureFresh, RefreshesOnlyWhatIsDueAndStoresOrRemovesAccordingly) {
  const Session refreshed = test::fresh_session(now + 5000, "alice@example.com", "refresh-2");
  struct Case {
    const char* what;
    std::optional<Session> stored;
    std::optional<TokenResult<Session>> reply;  // none: the refresher must not be called
    Result<Session> expected;
    std::optional<Session> stored_after;
  };
  const Session due = with_access_expiry(now + 60);
  // A token is due with 60 seconds left and fresh with 61. The flag in TokenError decides what a
  // failure does: true is trouble and keeps the session, false is a refusal and removes it.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt,
       fail("not signed in to Norv ID on this computer — sign in from Norv Suite"), std::nullopt},
      {"fresh for 61 more seconds", with_access_expiry(now + 61), std::nullopt, with_access_expiry(now + 61),
       with_access_expiry(now + 61)},
      {"due in 60 seconds", due, refreshed, refreshed, refreshed},
      {"no access token", with_access_expiry(std::nullopt), refreshed, refreshed, refreshed},
      {"server trouble", due, std::unexpected(TokenError{true, "HTTP 503: Norv ID refused"}),
       fail("could not refresh the Norv ID session: HTTP 503: Norv ID refused"), due},
      {"refused", due, std::unexpected(TokenError{false, "HTTP 400: invalid_grant"}),
       fail("the Norv ID session has ended (HTTP 400: invalid_grant) — sign in from Norv Suite again"), std::nullopt},
  };
  for (const auto& c : cases) {
    test::MemoryStore store;
    store.put(c.stored);
    int calls = 0;
    // The counter outlives the case, so only its change is checked: one step when the stored
    // session was replaced or removed, none when server trouble left it alone.
    uint64_t before = session_generation;
    auto r = session_ensure_fresh(store, now, [&](const Session& s) -> TokenResult<Session> {
      ++calls;
      EXPECT_EQ(s, c.stored) << c.what;
      return *c.reply;
    });
    EXPECT_EQ(r, c.expected) << c.what;
    EXPECT_EQ(calls, c.reply ? 1 : 0) << c.what;
    EXPECT_EQ(store.get(), c.stored_after) << c.what;
    EXPECT_EQ(session_generation - before, c.stored != c.stored_after ? 1u : 0u) << c.what;
  }
}

TEST(EnsureFresh, TwoCallersWithADueTokenMakeOneTokenRequest) {
  test::TempDir home;
  test::use_local_app_data(home);
  test::FakeServer server;
  std::string id = test::make_id_token({{"email", "alice@example.com"}, {"exp", now + 7200}});
  server.post("/api/auth/oauth2/token", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the reply back so that the second caller arrives while the first is still waiting for
    // it.
    std::this_thread::sleep_for(200ms);
    res.set_content(json{{"id_token", id}, {"access_token", "acc-2"}, {"refresh_token", "refresh-2"},
                         {"expires_in", 3600}}.dump(),
                    "application/json");
  });
  server.start();
  TokenOptions options{.issuer = server.origin(), .http = {.ca_file = test::TestCa::shared().ca_file().string()}};
  SessionRefresher refresh = [&](const Session& s) { return refresh_session(s, options); };

  Session due = test::fresh_session(unix_now_secs());
  // No time is left, so a caller that reads this session finds it due.
  due.access_expires_at = unix_now_secs();
  ASSERT_TRUE(session_store_new(due));
  auto call = [&] { return session_ensure_fresh(protected_session_store(), unix_now_secs(), refresh); };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(server.count("/api/auth/oauth2/token"), 1u);
  EXPECT_EQ(ra->refresh_token, "refresh-2");
  EXPECT_EQ(*ra, *rb) << "the waiting caller finds the refreshed session";
  EXPECT_EQ(test::stored_session(), std::optional<Session>(*ra));
}

// Runs session_ensure_fresh with a refresher that waits until the test lets
// it answer, so the test can change the stored session meanwhile.
class BlockedRefresh {
 public:
  // Returns only once the refresher has been entered, when the old session has already been read
  // and judged due. What the test does next thus falls between that reading and the handling of
  // the reply. The task holds this, so the object must not move until finish() returns.
  explicit BlockedRefresh(TokenResult<Session> reply) : reply_(std::move(reply)) {
    result_ = std::async(std::launch::async, [this] {
      return session_ensure_fresh(protected_session_store(), unix_now_secs(), [this](const Session&) {
        entered_.set_value();
        // A promise gives out its future once and is set once, so each object serves a single
        // refresh; a second call would throw.
        release_.get_future().wait();
        return reply_;
      });
    });
    entered_.get_future().wait();
  }
  // Must be called before the object goes away: the destructor of a future from std::async waits
  // for its task, and the task waits for this release.
  Result<Session> finish() {
    release_.set_value();
    return result_.get();
  }

 private:
  TokenResult<Session> reply_;
  std::promise<void> entered_, release_;
  // Declared last, so it is destroyed first, and the task has ended before the promises and the
  // reply it uses go.
  std::future<Result<Session>> result_;
};

class EnsureFreshRace : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_local_app_data(home_);
    Session due = test::fresh_session(unix_now_secs(), "old@example.com", "refresh-old");
    // Long past, so the refresher is sure to be called; the constructor of BlockedRefresh would
    // otherwise wait forever.
    due.access_expires_at = 0;
    ASSERT_TRUE(session_store_new(due));
  }
  test::TempDir home_;
};

// The refresh succeeds, but the session it started from is gone, so its reply is dropped and the
// caller gets an error. Storing it would sign the user in again.
TEST_F(EnsureFreshRace, SignOutDuringARefreshWins) {
  BlockedRefresh refresh(test::fresh_session(unix_now_secs(), "old@example.com", "refresh-new"));
  ASSERT_TRUE(sign_out()) << "sign-out takes only the store lock";
  auto r = refresh.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the Norv ID session changed while it was being refreshed");
  EXPECT_EQ(test::stored_session(), std::optional<Session>()) << "nothing stored over the sign-out";
}

// The refusal concerns refresh-old, while the store now holds refresh-newer. The caller still gets
// the refusal, but removing whatever is stored at that point would delete the new sign-in.
TEST_F(EnsureFreshRace, ARefusalAfterANewerSignInKeepsTheNewSession) {
  BlockedRefresh refresh(std::unexpected(TokenError{false, "HTTP 400: invalid_grant"}));
  Session newer = test::fresh_session(unix_now_secs(), "new@example.com", "refresh-newer");
  ASSERT_TRUE(session_store_new(newer));
  auto r = refresh.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the Norv ID session has ended (HTTP 400: invalid_grant) — sign in from Norv Suite again");
  EXPECT_EQ(test::stored_session(), std::optional<Session>(newer));
}

// A 429 counts as trouble although it is a 4xx status like the 400 of a refusal, so the session
// stays for a later try.
TEST_F(EnsureFreshRace, ARateLimitedRefreshKeepsTheSession) {
  auto before = test::stored_session();
  test::FakeServer server;
  server.post("/api/auth/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_content(R"({"error":"slow_down"})", "application/json");
  });
  server.start();
  TokenOptions options{.issuer = server.origin(), .http = {.ca_file = test::TestCa::shared().ca_file().string()}};
  auto r = session_ensure_fresh(protected_session_store(), unix_now_secs(),
                                [&](const Session& s) { return refresh_session(s, options); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not refresh the Norv ID session: HTTP 429: slow_down");
  EXPECT_EQ(test::stored_session(), before);
}

TEST(AuthStatus, ReadsTheClaimsAndTheIdTokenExpiry) {
  auto session = [](const json& claims, uint64_t expires_at) {
    Session s;
    s.id_token = test::make_id_token(claims);
    s.expires_at = expires_at;
    return s;
  };
  struct Case {
    const char* what;
    std::optional<Session> session;
    std::string json;
  };
  // Freshness comes from the stored expires_at and not from the token, so even an unreadable token
  // is reported as fresh. Claims that are missing or not text become null, and the user still
  // counts as signed in.
  const Case cases[] = {
      {"signed out", std::nullopt,
       R"({"signed_in":false,"email":null,"name":null,"id_token_fresh":false,"client_id":"norv-suite"})"},
      {"both claims, fresh for 61 s", session({{"email", "a@x"}, {"name", "Ann"}}, now + 61),
       R"({"signed_in":true,"email":"a@x","name":"Ann","id_token_fresh":true,"client_id":"norv-suite"})"},
      {"no name, 60 s left", session({{"email", "a@x"}}, now + 60),
       R"({"signed_in":true,"email":"a@x","name":null,"id_token_fresh":false,"client_id":"norv-suite"})"},
      {"claims of other types", session({{"email", 5}, {"name", json::array()}}, now + 3600),
       R"({"signed_in":true,"email":null,"name":null,"id_token_fresh":true,"client_id":"norv-suite"})"},
      {"unreadable token", Session{"garbage", std::nullopt, now + 3600, std::nullopt, std::nullopt},
       R"({"signed_in":true,"email":null,"name":null,"id_token_fresh":true,"client_id":"norv-suite"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(auth_status_json(auth_status(c.session, now))), c.json) << c.what;
  EXPECT_EQ(id_token_email(test::make_id_token({{"email", "a@x"}})), "a@x");
  EXPECT_EQ(id_token_email("x"), std::nullopt);
}

}  // namespace
}  // namespace norv::auth
