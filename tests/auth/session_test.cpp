/*
 * Checks how a login session is turned into JSON, read back, kept in the protected store and
 * replaced. The JSON tests work on plain values, the fixture's tests use the real store in a
 * temporary home, and the last test uses a store in memory. Storing a session and signing out move
 * the shared counter session_generation, so the tests note its value first and compare against
 * that. The counter and the stored refresh token together decide whether a session read earlier is
 * still the current one.
 */
#include "auth/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "auth/protected_store.hpp"
#include "auth_fixtures.hpp"

namespace norv::auth {
namespace {

namespace fs = std::filesystem;

TEST(SessionJson, WritesCompactMembersInDeclaredOrder) {
  Session full{"id.a.b", "r1", 100, "acc", 200};
  EXPECT_EQ(session_to_json(full),
            R"({"id_token":"id.a.b","refresh_token":"r1","expires_at":100,"access_token":"acc","access_expires_at":200})");
  // A missing refresh token is written as null, while missing access members are left out
  // altogether. Both forms have to read back as absent.
  Session bare{"id", std::nullopt, 5, std::nullopt, std::nullopt};
  EXPECT_EQ(session_to_json(bare), R"({"id_token":"id","refresh_token":null,"expires_at":5})");
  EXPECT_EQ(session_from_json(session_to_json(full)), full);
  EXPECT_EQ(session_from_json(session_to_json(bare)), bare);
}

TEST(SessionJson, ReadsStrictly) {
  Session bare{"t", std::nullopt, 7, std::nullopt, std::nullopt};
  struct Case {
    std::string text;
    std::optional<Session> expected;  // none: unreadable
  };
  // The first four are accepted: member order, outer white space, unknown members and null for an
  // optional member do not matter. In the others a wrong type, a negative or fractional time, a
  // missing or null required member, a repeated name or trailing text spoils the whole record.
  const Case cases[] = {
      {R"({"expires_at":7,"id_token":"t"})", bare},
      {R"( {"id_token":"t","expires_at":7,"access_token":null,"access_expires_at":null,"refresh_token":null} )", bare},
      {R"({"id_token":"t","expires_at":7,"extra":{"deep":[1,2]}})", bare},
      {R"({"id_token":"t","expires_at":7,"refresh_token":"r"})", Session{"t", "r", 7, std::nullopt, std::nullopt}},
      {R"({"id_token":"t","expires_at":"7"})", std::nullopt},
      {R"({"id_token":"t","expires_at":-1})", std::nullopt},
      {R"({"id_token":"t","expires_at":7.5})", std::nullopt},
      {R"({"id_token":"t"})", std::nullopt},
      {R"({"expires_at":7})", std::nullopt},
      {R"({"id_token":null,"expires_at":7})", std::nullopt},
      {R"({"id_token":"t","expires_at":7,"refresh_token":5})", std::nullopt},
      {R"({"id_token":"t","expires_at":7,"access_expires_at":"soon"})", std::nullopt},
      {R"({"id_token":"t","id_token":"u","expires_at":7})", std::nullopt},
      {R"({"id_token":"t","expires_at":7} x)", std::nullopt},
      {R"(["t",null,7])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = session_from_json(c.text);
    if (c.expected) {
      EXPECT_EQ(s, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), "Sign in again to renew this session.") << c.text;
    }
  }
}

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { test::use_local_app_data(home_); }
  fs::path hub_cache() const { return home_ / "digital.norv.suite" / "hub-cache.json"; }
  test::TempDir home_;
};

TEST_F(SessionStoreTest, LoadsNothingThenWhatWasStoredAndRefusesAnUnreadableRecord) {
  EXPECT_EQ(test::stored_session(), std::optional<Session>());
  Session s = test::fresh_session(1000);
  uint64_t before = session_generation;
  ASSERT_TRUE(session_store_new(s));
  EXPECT_EQ(session_generation, before + 1);
  EXPECT_EQ(test::stored_session(), std::optional<Session>(s));

  ASSERT_TRUE(protected_file("session", std::string_view(R"({"id_token":"t","expires_at":"x"})")));
  // Loaded twice, because a failed load must leave the record in place: if it deleted it, the
  // second load would find nothing and succeed.
  for (int i = 0; i < 2; ++i) {
    auto r = session_load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Sign in again to renew this session.");
  }
}

TEST_F(SessionStoreTest, SignOutDeletesTheSessionAndTheHubCache) {
  ASSERT_TRUE(session_store_new(test::fresh_session(1000)));
  test::write_text(hub_cache(), "{}");  // the store made the folder
  uint64_t before = session_generation;
  ASSERT_TRUE(sign_out());
  EXPECT_EQ(session_generation, before + 1);
  EXPECT_EQ(test::stored_session(), std::optional<Session>());
  EXPECT_FALSE(fs::exists(hub_cache()));

  ASSERT_TRUE(sign_out()) << "nothing stored is no failure";
  // The counter moves even when there was no session to delete.
  EXPECT_EQ(session_generation, before + 2);
}

TEST_F(SessionStoreTest, FailedSignOutChangesNothingElse) {
  fs::create_directories(hub_cache().parent_path());
  test::write_text(hub_cache(), "{}");
  // A folder where the entry should be cannot be deleted as a file.
  fs::create_directories(home_ / "digital.norv.suite" / "Protected" / "session" / "x");
  // The entry has to be deleted before the cache and the counter are touched, so that a failure
  // leaves both as they were.
  uint64_t before = session_generation;
  auto r = sign_out();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Windows could not open your protected Suite storage.");
  EXPECT_EQ(session_generation, before);
  EXPECT_TRUE(fs::exists(hub_cache()));
}

TEST(SessionCompareAndStore, StoresOnlyWhileTheExpectedSessionIsCurrent) {
  Session old = test::fresh_session(1000, "a@x", "r-old");
  Session fresh = test::fresh_session(2000, "a@x", "r-new");
  Session other = test::fresh_session(1000, "b@x", "r-other");
  test::MemoryStore store;

  // Current: stored, counter moved.
  store.put(old);
  uint64_t gen = session_generation;
  auto r = session_replace_if_current(store, gen, old, fresh);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stored);
  EXPECT_EQ(r->generation, gen + 1);
  EXPECT_EQ(store.get(), fresh);

  // The counter moved since the snapshot (a sign-in in this process).
  store.put(old);
  // gen is now one behind, since the replacement above moved the counter. The store holds old
  // again, so the counter alone causes the refusal.
  r = session_replace_if_current(store, gen, old, fresh);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->stored);
  EXPECT_EQ(store.get(), old);

  // Replaced from outside: same counter, another refresh token.
  gen = session_generation;
  // gen was just taken anew, so here the refresh token alone tells the sessions apart.
  store.put(other);
  r = session_replace_if_current(store, gen, old, fresh);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->stored);
  EXPECT_EQ(store.get(), other);

  // Removed from outside.
  store.put(std::nullopt);
  // An empty store has no current session, even though the counter still matches.
  EXPECT_FALSE(session_is_current(store, gen, old));

  // Two sessions without refresh tokens count as the same.
  Session no_refresh_a = old, no_refresh_b = other;
  // These belong to a@x and b@x, yet they count as the same once neither has a refresh token: the
  // email and the ID token play no part in the comparison.
  no_refresh_a.refresh_token.reset();
  no_refresh_b.refresh_token.reset();
  store.put(no_refresh_b);
  EXPECT_TRUE(session_is_current(store, gen, no_refresh_a));
}

}  // namespace
}  // namespace norv::auth
