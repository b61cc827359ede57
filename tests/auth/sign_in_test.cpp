// Sign-in against oidc-provider as Norv ID, on the fixed redirect ports.
#include "auth/sign_in.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>

#include "auth/account.hpp"
#include "auth/protected_store.hpp"
#include "auth_fixtures.hpp"
#include "base/time.hpp"
#include "support/own_network.hpp"
#include "support/stream_capture.hpp"
#include "support/run_binary.hpp"
#include "support/test_ca.hpp"

namespace norv::test {
namespace {

namespace fs = std::filesystem;

// The initializer runs before main, which registers the environment in time for RUN_ALL_TESTS.
// GoogleTest owns and deletes the object; the variable exists only to make the call happen.
[[maybe_unused]] const auto* own_network_env = ::testing::AddGlobalTestEnvironment(new OwnNetwork);

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The redirect ports are fixed, so another program on the machine could hold them. The check
    // is skipped once the tests have entered a network of their own.
    if (!OwnNetwork::entered()) {
      if (auto why = sign_in_ports_taken()) GTEST_SKIP() << *why;
    }
    if (auto why = IdProvider::unavailable()) GTEST_SKIP() << *why;
    // Started only after both skip checks, which is why the member is optional: GTEST_SKIP returns
    // from SetUp and leaves it empty.
    provider_.emplace();
    use_local_app_data(home_);
    options_.token = {.issuer = provider_->issuer(), .http = provider_->http()};
    options_.err = err_.get();
  }
  TempDir home_;
  std::optional<IdProvider> provider_;
  norv::test::StreamCapture err_;
  // Holds the stream pointer taken from err_, so it is declared after err_ and destroyed before
  // it.
  auth::SignInOptions options_;
};

TEST_F(SignIn, SignsInThroughTheBrowserAndRefreshesWithRotation) {
  TestBrowser browser;
  uint64_t before = auth::session_generation;
  auto session = auth::sign_in(auth::protected_session_store(), browser.opener(), options_);
  // Checked before the session, so that a failed walk is reported in its own words and not as the
  // sign-in error that it causes.
  ASSERT_TRUE(browser.finish()) << browser.failures();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(auth::session_generation, before + 1);
  EXPECT_EQ(auth::id_token_email(session->id_token), "alice@example.com");
  ASSERT_TRUE(session->refresh_token);
  ASSERT_TRUE(session->access_token);
  EXPECT_EQ(stored_session(), std::optional<auth::Session>(*session));

  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string address = browser.opened()[0];
  // The first of the fixed ports that was free.
  const auto port = sign_in_redirect_port(address);
  ASSERT_TRUE(port) << address;
  // The comparison stops at "state=", because the test cannot know the value that follows. The
  // colon, slashes and spaces inside the parameters are percent-encoded.
  const std::string start = provider_->issuer() +
                            "/api/auth/oauth2/authorize?client_id=norv-suite&response_type=code&redirect_uri="
                            "http%3A%2F%2F127.0.0.1%3A" + std::to_string(*port) +
                            "%2Fcallback&scope=openid%20profile%20email%20offline_access&state=";
  EXPECT_EQ(address.substr(0, start.size()), start);
  EXPECT_NE(address.find("&code_challenge_method=S256"), std::string::npos);
  EXPECT_EQ(err_.text(),
            "Opening Norv ID in your browser to sign in…\nIf nothing opens, visit:\n  " + address + "\n");

  // The provider's access tokens live 30 s, under the margin: always due.
  auto refresh = [&](const auth::Session& s) { return auth::refresh_session(s, options_.token); };
  auto fresh = auth::session_ensure_fresh(auth::protected_session_store(), unix_now_secs(), refresh);
  ASSERT_TRUE(fresh) << fresh.error();
  // A changed refresh token proves that the refresh really ran and that the stored session was not
  // simply handed back.
  EXPECT_NE(fresh->refresh_token, session->refresh_token) << "rotated";
  EXPECT_NE(fresh->access_token, session->access_token);
  EXPECT_EQ(stored_session(), std::optional<auth::Session>(*fresh));

  // The rotated-away token is refused for good.
  auto reused = auth::refresh_session(*session, options_.token);
  // Not retryable, since sending a spent token again cannot succeed. The message must not repeat
  // the token either, even though the provider had received it.
  ASSERT_FALSE(reused);
  EXPECT_FALSE(reused.error().retryable);
  EXPECT_TRUE(reused.error().message.starts_with("HTTP 400: ")) << reused.error().message;
  EXPECT_EQ(reused.error().message.find(*session->refresh_token), std::string::npos);

  // Right after one sign-in, another binds the same port again.
  TestBrowser again("allow", "bob");
  auto second = auth::sign_in(auth::protected_session_store(), again.opener(), options_);
  ASSERT_TRUE(again.finish()) << again.failures();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(auth::id_token_email(second->id_token), "bob@example.com");
  // Connections from the first sign-in may still be closing on this port, and they must not push
  // the next listener to another one.
  EXPECT_EQ(sign_in_redirect_port(again.opened()[0]), port) << again.opened()[0];
}

TEST_F(SignIn, ARefusalInTheBrowserStoresNothing) {
  // An earlier session is stored first, so the test can tell a refusal that changes nothing from
  // one that clears the store.
  auto earlier = fresh_session(unix_now_secs(), "earlier@example.com");
  ASSERT_TRUE(auth::session_store_new(earlier));
  TestBrowser browser("deny");
  auto session = auth::sign_in(auth::protected_session_store(), browser.opener(), options_);
  ASSERT_TRUE(browser.finish()) << browser.failures();
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("Norv ID refused the sign-in — access_denied")) << session.error();
  EXPECT_EQ(stored_session(), std::optional<auth::Session>(earlier)) << "the earlier session stays";
}

TEST_F(SignIn, TakesTheSecondPortWhenTheFirstIsBusy) {
  // A list with just the first port makes bind_loopback take that one. busy stays in scope to the
  // end, so the port is held during the whole sign-in.
  const uint16_t first[] = {auth::redirect_ports[0]};
  auto busy = auth::bind_loopback(first);
  ASSERT_TRUE(busy) << busy.error();
  TestBrowser browser;
  auto session = auth::sign_in(auth::protected_session_store(), browser.opener(), options_);
  ASSERT_TRUE(browser.finish()) << browser.failures();
  ASSERT_TRUE(session) << session.error();
  EXPECT_NE(browser.opened()[0].find("127.0.0.1%3A47422%2Fcallback"), std::string::npos);
}

// A test browser whose walk fails ends the sign-in at once with its own
// words, rather than leaving it to wait out its deadline.
TEST_F(SignIn, AFailedWalkEndsTheWaitAndSaysWhereItStopped) {
  // Port 0 lets the system choose a free port. Its number goes into the issuer address and the
  // listener is then closed, so a connection to it is refused.
  const uint16_t any[] = {0};
  auto gone = auth::bind_loopback(any);
  ASSERT_TRUE(gone) << gone.error();
  options_.token.issuer = "https://127.0.0.1:" + std::to_string(gone->port());
  gone->close();
  options_.timings.deadline = std::chrono::seconds(120);
  TestBrowser browser;
  std::string told;
  // Registered before the sign-in starts, as the walk runs and fails while sign_in is still
  // waiting.
  browser.on_failure([&](const std::string& why) { told = why; });
  auto session = auth::sign_in(auth::protected_session_store(), browser.opener(), options_);
  EXPECT_FALSE(browser.finish());
  ASSERT_FALSE(session);
  // The walk's failure arrives as if the provider had refused, with test_browser_failed as the
  // error code. A sign-in that had run into its deadline would not carry this text.
  EXPECT_EQ(session.error(), "Norv ID refused the sign-in — test_browser_failed: the test browser's walk exited with code 7");
  // curl could not connect: the walk names its page and keeps curl's words.
  EXPECT_NE(told.find("exited with code 7; it printed:\n"), std::string::npos) << told;
  EXPECT_NE(told.find("Failed to connect to 127.0.0.1"), std::string::npos) << told;
  EXPECT_NE(told.find("browser-walk: failed at the log-in page (exit 7)"), std::string::npos) << told;
  EXPECT_EQ(browser.failures(), told + "\n");
  EXPECT_EQ(stored_session(), std::optional<auth::Session>());
}

TEST_F(SignIn, ABrowserThatWillNotOpenEndsTheSignInAndFreesThePort) {
  // The opener's own error has to come back unchanged as the result of the sign-in.
  auto r = auth::sign_in(auth::protected_session_store(), [](std::string_view) -> Status { return fail("refusing to open a non-http(s) URL"); },
                         options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing to open a non-http(s) URL");
  EXPECT_TRUE(auth::bind_loopback(auth::redirect_ports)) << "the listener was closed";
  EXPECT_EQ(stored_session(), std::optional<auth::Session>());
}

// The real binary, its browser a script on PATH. The binary must trust the
// test CA through the system bundle, so it runs in a private mount namespace
// with a bundle that adds it.
TEST_F(SignIn, AccountVerbsOfTheBinaryAgainstTheProvider) {
  BinaryRunner runner;
  if (auto why = runner.trust_test_ca()) GTEST_SKIP() << *why;
  fs::path bin = runner.home() / "bin";
  fs::create_directories(bin);
  fs::path log = runner.home() / "browser.log";
  // The script passes the address it is given, $1, to the walk together with the test CA, the
  // choice to allow and the user carol. Its output goes to a log that is shown if the sign-in
  // fails.
  write_text(bin / "xdg-open", "#!/bin/sh\nexec bash '" + browser_walk_script() + "' '" +
                                   TestCa::shared().ca_file().string() + "' \"$1\" allow carol >>'" + log.string() +
                                   "' 2>&1\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The script's folder comes first, so it is found before an xdg-open installed on the machine.
  runner.env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  // The extra slash has to disappear: the address expected below has a single slash between the
  // issuer and "api".
  runner.env("NORV_ID_ISSUER", provider_->issuer() + "/");

  auto in = runner.run({"--sign-in"}, 120);
  EXPECT_EQ(in.exit_code, 0) << in.err << read_text(log);
  EXPECT_EQ(in.out, "signed in as carol@example.com\n");
  EXPECT_TRUE(in.err.starts_with("Opening Norv ID in your browser to sign in…\nIf nothing opens, visit:\n  " +
                                 provider_->issuer() + "/api/auth/oauth2/authorize?"))
      << in.err;

  // Every check refreshes: the provider's access tokens are always due.
  for (int i = 0; i < 2; ++i) {
    // The second run succeeds only if the first stored the token it got, because the provider
    // refuses one that was already used.
    auto who = runner.run({"--whoami"});
    EXPECT_EQ(who.exit_code, 0) << who.err;
    EXPECT_EQ(who.out, "carol@example.com — from Keychain (client norv-suite, id_token fresh)\n");
  }

  auto out = runner.run({"--sign-out"});
  EXPECT_EQ(out.out, "signed out\n");
  auto who = runner.run({"--whoami"});
  EXPECT_EQ(who.exit_code, 1);
  EXPECT_EQ(who.err, "--whoami failed: not signed in to Norv ID on this computer — sign in from Norv Suite\n");
}

// Refresh tokens rotate: two processes refreshing with the same token would
// have the second refused and the user signed out. They take turns, and the
// second finds the first's session.
TEST_F(SignIn, TwoProcessesRefreshingAtOnceKeepTheSession) {
  BinaryRunner runner;
  if (auto why = runner.trust_test_ca()) GTEST_SKIP() << *why;
  runner.env("NORV_ID_ISSUER", provider_->issuer());
  // The binary and this process share one home, so the session stored here is the one both runs
  // find.
  runner.env("LOCALAPPDATA", home_.path().string());
  TestBrowser browser("allow", "dana");
  auto session = auth::sign_in(auth::protected_session_store(), browser.opener(), options_);
  ASSERT_TRUE(browser.finish()) << browser.failures();
  ASSERT_TRUE(session) << session.error();

  // Each round starts from the token that the round before left in the store, so a lost update
  // would show up as a refused refresh.
  for (int round = 0; round < 3; ++round) {
    auto before = stored_session();
    auto whoami = [&] { return runner.run({"--whoami"}); };
    // std::launch::async starts both processes at once; deferred calls would run one after the
    // other in get() and never compete.
    auto a = std::async(std::launch::async, whoami);
    auto b = std::async(std::launch::async, whoami);
    // Pointers, because a std::future cannot be copied into the list.
    for (auto* run : {&a, &b}) {
      auto who = run->get();
      EXPECT_EQ(who.exit_code, 0) << "round " << round << ": " << who.err;
      EXPECT_EQ(who.out, "dana@example.com — from Keychain (client norv-suite, id_token fresh)\n") << who.err;
    }
    auto after = stored_session();
    ASSERT_TRUE(after) << "round " << round << ": signed out";
    EXPECT_NE(after->refresh_token, before->refresh_token) << "refreshed, and the rotated token stored";
  }
}

// The sign-in stores where it is told to.
TEST_F(SignIn, StoresTheSessionInTheGivenStore) {
  // The protected store also points at a temporary home here, so a session written there by
  // mistake would be seen below.
  MemoryStore store;
  TestBrowser browser("allow", "erin");
  auto session = auth::sign_in(store, browser.opener(), options_);
  ASSERT_TRUE(browser.finish()) << browser.failures();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(store.get(), std::optional<auth::Session>(*session));
  EXPECT_EQ(stored_session(), std::optional<auth::Session>()) << "the protected store is untouched";
}

}  // namespace
}  // namespace norv::test
