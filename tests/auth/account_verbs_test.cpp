// The account verbs of the real binary, with sessions sealed beforehand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/protected_store.hpp"
#include "auth/session.hpp"
#include "auth_fixtures.hpp"
#include "base/time.hpp"
#include "support/run_binary.hpp"

namespace norv::test {
namespace {

// Seals a session into the runner's per-user folder as the binary would.
void store_for(const BinaryRunner& runner, const std::optional<std::string>& record) {
  ::setenv("LOCALAPPDATA", (runner.home() / "local").c_str(), 1);
  // With no record only the environment changes, and whatever was stored before stays. The
  // variable is set in the test's own process because protected_file runs here, not in the binary.
  // A failed ASSERT leaves this helper alone, so the calling test goes on.
  if (record) {
    ASSERT_TRUE(auth::protected_file("session", std::string_view(*record)));
  }
}

TEST(AccountVerbs, SignOutAndWhoAmIWithoutASession) {
  BinaryRunner runner;
  auto out = runner.run({"--sign-out"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "signed out\n");
  EXPECT_EQ(out.err, "");

  auto who = runner.run({"--whoami"});
  EXPECT_EQ(who.exit_code, 1);
  EXPECT_EQ(who.out, "");
  EXPECT_EQ(who.err, "--whoami failed: not signed in to Norv ID on this computer — sign in from Norv Suite\n");
}

TEST(AccountVerbs, WhoAmIReportsAStoredSessionAndSignOutForgetsIt) {
  BinaryRunner runner;
  // Nothing answers on this issuer: a fresh session needs no request.
  runner.env("NORV_ID_ISSUER", "https://127.0.0.1:9");
  uint64_t now = unix_now_secs();
  store_for(runner, auth::session_to_json(fresh_session(now)));
  test::write_text(runner.home() / "local" / "digital.norv.suite" / "hub-cache.json", "{}");

  auto who = runner.run({"--whoami"});
  EXPECT_EQ(who.err, "");
  EXPECT_EQ(who.exit_code, 0);
  EXPECT_EQ(who.out, "alice@example.com — from Keychain (client norv-suite, id_token fresh)\n");

  auth::Session stale = fresh_session(now);
  stale.id_token = make_id_token({{"name", "No Mail"}});
  // Only the ID token's expiry moves into the past. access_expires_at keeps fresh_session's value
  // of now + 3600, so the expected line has to come without a reachable issuer.
  stale.expires_at = now - 10;
  store_for(runner, auth::session_to_json(stale));
  who = runner.run({"--whoami"});
  EXPECT_EQ(who.out, "(no email claim) — from Keychain (client norv-suite, id_token expired; access token refreshed)\n");

  // With both verbs in one run the expected output is the sign-out line alone; the separate run
  // below shows that the session is really gone.
  auto out = runner.run({"--sign-out", "--whoami"});
  EXPECT_EQ(out.out, "signed out\n");
  EXPECT_FALSE(std::filesystem::exists(runner.home() / "local" / "digital.norv.suite" / "hub-cache.json"));
  EXPECT_EQ(runner.run({"--whoami"}).exit_code, 1);
}

TEST(AccountVerbs, WhoAmIFailuresKeepOrEndTheSessionAsTheyShould) {
  BinaryRunner runner;
  runner.env("NORV_ID_ISSUER", "https://127.0.0.1:9");
  struct Case {
    const char* what;
    std::optional<std::string> record;
    std::string err;
  };
  auth::Session due = fresh_session(unix_now_secs());
  // Zero lies before any clock reading, so the access token is due while the ID token still has
  // two hours left.
  due.access_expires_at = 0;
  auth::Session due_without_refresh = due;
  due_without_refresh.refresh_token.reset();
  const Case cases[] = {
      {"an unreadable record", R"({"id_token":"t","expires_at":"soon"})",
       "--whoami failed: Sign in again to renew this session.\n"},
      {"a due token and no provider", auth::session_to_json(due),
       "--whoami failed: could not refresh the Norv ID session: https://127.0.0.1:9/api/auth/oauth2/token: "},
      {"a due token and no refresh token", auth::session_to_json(due_without_refresh),
       "--whoami failed: the Norv ID session has ended (no refresh token) — sign in from Norv Suite again\n"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the record of the one before, so the check after the loop sees only
    // what the last case left.
    store_for(runner, c.record);
    auto who = runner.run({"--whoami"});
    EXPECT_EQ(who.exit_code, 1) << c.what;
    // Only the start is compared: the unreachable provider's message ends in a transport error
    // that the table leaves open.
    EXPECT_EQ(who.err.substr(0, c.err.size()), c.err) << c.what;
    // This is fresh_session's default refresh token. The access token is "access-" plus the same
    // text, so one search catches both.
    EXPECT_EQ(who.err.find("refresh-1"), std::string::npos) << "no token in messages";
  }
  // The read happens in this process and finds the runner's folder through the LOCALAPPDATA that
  // store_for set. An unreadable record would also give none, but stored_session reports that as a
  // failure of its own.
  EXPECT_EQ(stored_session(), std::optional<auth::Session>()) << "the ended session is gone";
}

}  // namespace
}  // namespace norv::test
