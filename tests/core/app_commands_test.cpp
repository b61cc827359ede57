// The page's app and account commands over the real catalogue, install and
// session code, called through the recording shell's bridge.
#include "core/app_commands.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "auth/auth_fixtures.hpp"
#include "base/time.hpp"
#include "desktop_harness.hpp"
#include "install/fixture.hpp"
#include "install/pipeline.hpp"
#include "platform/process.hpp"
#include "support/fake_server.hpp"

namespace norv::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::FakeShell;
using test::Desktop;

// Runs a tool without a shell and returns its standard output. A failure throws, which ends the
// test at once instead of letting it go on with half-made fixtures.
std::string run_ok(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  auto r = platform::run_process(argv, {.cwd = cwd});
  if (!r || !r->success()) throw std::runtime_error(argv[0] + " failed: " + (r ? r->err : r.error()));
  return r->out;
}

// Relies on ordered_json keeping the keys as they stood in the text. Plain json would sort them
// and hide a changed order.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// What one call through the bridge came back with.
struct Outcome {
  // False by default, so a call that never settles reads as a refusal with empty text.
  bool ok = false;
  std::string text;  // the answer's JSON, or the error
  // Throws when text is a plain error message and not JSON, so the tests assert ok before they
  // call it.
  ordered_json answer() const { return ordered_json::parse(text); }
};

// Starts the command and keeps the shell's queue moving until the reply settles. If it does not
// settle, the test is marked failed and an empty Outcome returns, so payload() and error() are
// read only from a settled reply.
Outcome call(FakeShell& s, const std::string& command, json args = json::object()) {
  auto r = s.invoke(command, std::move(args));
  EXPECT_TRUE(s.drain_until([&] { return r->settled(); })) << command;
  if (!r->settled()) return {};
  return {r->ok(), r->ok() ? r->payload() : r->error()};
}

// 2^40 bytes, far above what any entry here needs, so lack of space never decides a result.
constexpr uint64_t plenty = uint64_t{1} << 40;

// A catalogue of one zip app served over TLS, plus entries that cannot be
// installed here; the desktop road wired to the real app commands.
struct AppCommands : ::testing::Test {
  norv::test::FakeServer server;
  std::string zip_bytes, digest;
  // Created late, in SetUp, because its catalogue text contains the server's address and the size
  // and digest of the zip.
  std::unique_ptr<install::test_fixture::Sandbox> box;
  Desktop d;
  // Guards busy_seen while command bodies append to it. The tests read the list after d.run has
  // returned.
  std::mutex mutex;
  std::vector<uint64_t> busy_seen;  // the busy count whenever a body asks for free space

  void SetUp() override {
    norv::test::TempDir src;
    // Three full read buffers and 77 bytes more, so the download cannot finish in one read and has
    // to report several steps.
    src.write("Tool/Tool.exe", std::string(3 * install::download_read_buffer + 77, 'T'));
    // The -0 stores the file without compression. A run of identical letters would otherwise
    // shrink to almost nothing and fit into a single read.
    run_ok({"zip", "-q", "-r", "-0", (src / "tool.zip").string(), "Tool"}, src.path());
    zip_bytes = norv::test::read_text(src / "tool.zip");
    // sha256sum prints the 64 hex digits first and the file name after them, so the name is cut
    // off.
    digest = run_ok({"sha256sum", (src / "tool.zip").string()}).substr(0, 64);
    server.routes().Get("/tool.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(zip_bytes, "application/zip");
    });
    server.start();

    // Size and digest are taken from the zip just made, which is what lets a real install pass its
    // verify phase.
    const std::string zip_target = R"({"platform":"windows-x86_64","kind":"zip","file":"Tool-1.4.0-win-x64.zip","size":)" +
                                   std::to_string(zip_bytes.size()) + R"(,"url":")" + server.url("/tool.zip") +
                                   R"(","sha256":")" + digest + R"("})";
    // Stands first among the targets of "tool", so code that took the first target without looking
    // at its platform would fail the install test.
    const std::string dmg = R"({"platform":"darwin-aarch64","kind":"dmg","url":"https://127.0.0.1:9/t.dmg","size":5})";
    box = std::make_unique<install::test_fixture::Sandbox>(
        R"({"schema":1,"entries":[
      {"id":"tool","name":"Tool","kind":"app","mode":"download","release":{"version":"1.4.0"},
       "targets":[)" + dmg + "," + zip_target + R"(]},
      {"id":"pair","name":"Pair","kind":"app","mode":"download","release":{"version":"2.0.0"},"targets":[
        {"platform":"windows-x86_64","kind":"zip","url":"https://127.0.0.1:9/a.zip","size":1000},
        {"platform":"windows-x86_64","kind":"zip","url":"https://127.0.0.1:9/b.zip","size":3000}]},
      {"id":"mac-only","name":"Mac Only","kind":"app","mode":"download","targets":[)" + dmg + R"(]},
      {"id":"webby","name":"Webby","kind":"app","mode":"web","url":"https://play.example/webby"},
      {"id":"blank","name":"","kind":"app","mode":"download","targets":[]}]})");
    // The client is given the test authority's certificate file, because the server's TLS
    // certificate is issued by that authority and not by a public one.
    box->services.catalog.http = platform::HttpClient({.ca_file = norv::test::TestCa::shared().ca_file().string()});
    box->services.is_running = [](std::string_view) { return false; };
    // Doubles as a probe: it is called from within a running command, so the count it records
    // shows whether the busy guard was held at that moment.
    box->services.free_space = [this](const fs::path&) -> Result<uint64_t> {
      std::lock_guard lock(mutex);
      busy_seen.push_back(d.lifecycle->busy_count());
      return plenty;
    };
    // The lambda returns a copy of the services as they are at the time it is called, so box has
    // to exist by then.
    fill_app_commands(d.fx.handlers, [this] { return box->services; });
  }
};

TEST_F(AppCommands, ShelfLoadAnswersTheShelfInItsKeyOrderWhateverRefreshSays) {
  d.run({}, [&](FakeShell& s) {
    auto fresh = call(s, "shelf_load", {{"refresh", true}});
    ASSERT_TRUE(fresh.ok) << fresh.text;
    // The whole text is compared, so the flag may change neither a value nor the order of the
    // keys.
    EXPECT_EQ(call(s, "shelf_load", {{"refresh", false}}).text, fresh.text);
    auto shelf = fresh.answer();
    EXPECT_EQ(keys_of(shelf), (std::vector<std::string>{"catalog", "source", "note", "statuses", "installed_count",
                                                        "live", "live_count", "untracked"}));
    // Parsing and dumping again gives the same text only if the answer had no extra white space.
    EXPECT_EQ(fresh.text, shelf.dump());  // compact
    EXPECT_EQ(shelf["installed_count"], 0);
  });
}

TEST_F(AppCommands, PreflightTakesTheFirstWindowsBuildOrSaysThereIsNone) {
  d.run({}, [&](FakeShell& s) {
    auto pair = call(s, "preflight_cmd", {{"slug", "pair"}});
    ASSERT_TRUE(pair.ok) << pair.text;
    auto report = pair.answer();
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"download_bytes", "required_bytes", "free_bytes", "volume",
                                                         "ok", "reason"}));
    EXPECT_EQ(report["download_bytes"], 2000);  // a zip counts twice: download and unpacked copy
    // The 1000-byte build gives 2000 above, and twice that plus the margin is required here. Had
    // the second build of 3000 bytes been taken, the same steps would give 6000 and 12000.
    EXPECT_EQ(report["required_bytes"], 4000 + install::free_space_margin);
    EXPECT_EQ(report["free_bytes"], plenty);
    EXPECT_EQ(report["ok"], true);
    EXPECT_TRUE(report["reason"].is_null());

    // One row for each way to have no build: only a macOS target, a web entry without targets and
    // an empty target list. The entry with the empty name leaves its message starting with a
    // space. An unknown slug gets a different text.
    const std::pair<const char*, std::string> refused[] = {
        {"mac-only", "Mac Only has no build for this PC"},
        {"webby", "Webby has no build for this PC"},
        {"blank", " has no build for this PC"},
        {"nope", "no catalog entry called \"nope\""},
    };
    for (const auto& [slug, text] : refused) {
      auto r = call(s, "preflight_cmd", {{"slug", slug}});
      EXPECT_FALSE(r.ok) << slug;
      EXPECT_EQ(r.text, text) << slug;
    }
  });
  EXPECT_EQ(server.count("/tool.zip"), 0u);  // nothing is downloaded
}

TEST_F(AppCommands, InstallReportsProgressInsideTheBusyGuardThenTheAppExists) {
  d.run({}, [&](FakeShell& s) {
    EXPECT_EQ(call(s, "app_exists", {{"slug", "tool"}}).text, "false");
    // "Tool" is the entry's name, not its slug. The lookup matches the slug exactly, case
    // included, and answers with an error, not with false.
    auto unknown = call(s, "app_exists", {{"slug", "Tool"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text, "no catalog entry called \"Tool\"");

    auto installed = call(s, "install_cmd", {{"slug", "tool"}, {"overwrite", false}});
    ASSERT_TRUE(installed.ok) << installed.text;
    auto report = installed.answer();
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"slug", "installed_path", "version", "quarantine_removed",
                                                         "codesign_ok", "spctl_ok", "spctl_output", "warning"}));
    EXPECT_EQ(report["installed_path"], (box->root / "Tool" / "Tool.exe").string());
    EXPECT_EQ(report["version"], "1.4.0");
    // Lets whatever the install still has queued run before the next command, so the events of the
    // two installs stay in order.
    s.drain();
    EXPECT_EQ(call(s, "app_exists", {{"slug", "tool"}}).text, "true");
    EXPECT_EQ(call(s, "app_exists", {{"slug", "pair"}}).text, "false");

    // A second install does not overwrite the folder it made.
    auto again = call(s, "install_cmd", {{"slug", "tool"}, {"overwrite", false}});
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.text.ends_with("already exists — use Update/replace to overwrite it")) << again.text;
    s.drain();
  });
  EXPECT_EQ(d.lifecycle->busy_count(), 0u);
  // Two installs, each asking for free space once with exactly one guard held. The refused second
  // install is among them, and the count above shows that it gave its guard back too.
  EXPECT_EQ(busy_seen, (std::vector<uint64_t>{1, 1}));

  const std::string n = std::to_string(zip_bytes.size());
  std::vector<std::string> seen;
  // Flattens each event to "phase done/total", so that whole sequences can be compared as lists of
  // strings.
  for (const auto& e : d.shell.events) {
    EXPECT_EQ(e.name, "install-progress");
    EXPECT_EQ(e.payload["slug"], "tool");
    seen.push_back(fmt::format("{} {}/{}", e.payload["phase"].get<std::string>(), e.payload["done"].get<uint64_t>(),
                               e.payload["total"].get<uint64_t>()));
  }
  // Makes sure that the last three events, which belong to the second install, can be cut off
  // below.
  ASSERT_GE(seen.size(), 7u);
  // The second takes the verified build from its cache and stops at unpacking.
  const std::vector<std::string> first_install(seen.begin(), seen.end() - 3);
  // The checks that follow take two events from the front and four from the back, so fewer than
  // six would make them overlap.
  ASSERT_GE(first_install.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(first_install.begin(), first_install.begin() + 2),
            (std::vector<std::string>{"preflight 0/0", "download 0/" + n}));
  // An event after every read, the bytes done growing to the whole build.
  uint64_t last = 0;
  // Walks the download events after the opening 0, up to and including the full one. With 10
  // events i runs from 2 to 6, and 7, 8 and 9 are verify, unpack and done.
  for (size_t i = 2; i + 3 < first_install.size(); ++i) {
    uint64_t done = 0;
    ASSERT_EQ(std::sscanf(first_install[i].c_str(), "download %lu/", &done), 1) << first_install[i];
    // Strictly greater, so a repeated count fails as well as a falling one.
    EXPECT_GT(done, last) << first_install[i];
    last = done;
  }
  EXPECT_EQ(std::vector<std::string>(first_install.end() - 4, first_install.end()),
            (std::vector<std::string>{"download " + n + "/" + n, "verify 0/0", "unpack 0/0", "done 0/0"}));
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"preflight 0/0", "verify 0/0", "unpack 0/0"}));
}

TEST_F(AppCommands, UpdatePlansAndReinstallsWithoutProgressEvents) {
  d.run({}, [&](FakeShell& s) {
    // An update never turns into a first install: without an installed copy it is refused.
    auto absent = call(s, "update_cmd", {{"slug", "tool"}});
    EXPECT_FALSE(absent.ok);
    EXPECT_EQ(absent.text, "Tool is not installed — use install, not update");

    ASSERT_TRUE(call(s, "install_cmd", {{"slug", "tool"}, {"overwrite", false}}).ok);
    s.drain();
    // Taken after the drain, so that late events of the install are not mistaken for events of the
    // updates below.
    const size_t events_after_install = s.events.size();
    // A null reinstall counts as not asked for. As 1.4.0 is both installed and offered, the plan
    // is "none" and the install part of the answer stays null.
    auto up_to_date = call(s, "update_cmd", {{"slug", "tool"}, {"reinstall", nullptr}});
    ASSERT_TRUE(up_to_date.ok) << up_to_date.text;
    auto current = up_to_date.answer();
    EXPECT_EQ(keys_of(current), (std::vector<std::string>{"plan", "performed", "opened", "install"}));
    EXPECT_EQ(keys_of(current["plan"]),
              (std::vector<std::string>{"slug", "channel", "installed_version", "installed_path", "latest_version",
                                        "version_source", "update_available", "running", "action", "reason"}));
    EXPECT_TRUE(current["install"].is_null());
    EXPECT_EQ(current["plan"]["action"], "none");
    EXPECT_EQ(current["plan"]["installed_version"], "1.4.0");
    EXPECT_EQ(current["performed"], "nothing");

    // With reinstall set, the same version is installed again over the existing folder, which a
    // plain install without overwrite refuses.
    auto again = call(s, "update_cmd", {{"slug", "tool"}, {"reinstall", true}});
    ASSERT_TRUE(again.ok) << again.text;
    auto redone = again.answer();
    EXPECT_EQ(redone["plan"]["action"], "reinstall");
    EXPECT_EQ(redone["performed"], "reinstalled");
    EXPECT_EQ(redone["install"]["installed_path"], (box->root / "Tool" / "Tool.exe").string());
    s.drain();
    EXPECT_EQ(s.events.size(), events_after_install);

    auto unknown = call(s, "update_cmd", {{"slug", "nope"}});
    EXPECT_EQ(unknown.text, "no catalog entry called \"nope\"");
  });
  EXPECT_EQ(d.lifecycle->busy_count(), 0u);
  ASSERT_FALSE(busy_seen.empty());
  // Holds for the install as well as the reinstall: the guard is taken once and not nested.
  for (uint64_t b : busy_seen) EXPECT_EQ(b, 1u);
}

TEST_F(AppCommands, LaunchOpensAWebEntryWithTheServicesOpener) {
  d.run({}, [&](FakeShell& s) {
    auto plain = call(s, "launch_cmd", {{"slug", "webby"}});
    ASSERT_TRUE(plain.ok) << plain.text;
    EXPECT_EQ(plain.text, R"({"path":"https://play.example/webby","forced":false})");
    // For a web entry the livery changes nothing in the answer, whereas force is echoed back as
    // "forced" with the same path.
    EXPECT_EQ(call(s, "launch_cmd", {{"slug", "webby"}, {"livery", "gold"}}).text, plain.text);
    EXPECT_EQ(call(s, "launch_cmd", {{"slug", "webby"}, {"force", true}}).text,
              R"({"path":"https://play.example/webby","forced":true})");
    // This entry is a download that has not been installed, so there is nothing to start.
    auto missing = call(s, "launch_cmd", {{"slug", "tool"}});
    EXPECT_FALSE(missing.ok);
  });
  // One opening for each of the three successful calls. The refused launch of "tool" adds none.
  EXPECT_EQ(box->opened, std::vector<std::string>(3, "https://play.example/webby"));
  EXPECT_TRUE(d.opened.empty());  // the desktop's own opener is not the launcher's
}

// The account commands over a session store in memory.
struct AccountCommands : ::testing::Test {
  // A fixed clock, so expiry times do not depend on when the test runs. Being static and
  // constexpr, it can be used in the lambda below without a capture.
  static constexpr uint64_t now = 1'800'000'000;
  Desktop d;
  norv::test::MemoryStore store;
  std::atomic<int> refreshes{0};
  // While this is set, a refresh fails with it. While it is empty, a refresh succeeds.
  std::optional<auth::TokenError> refresh_error;
  std::vector<std::string> steps;

  void SetUp() override {
    AccountEffects fx;
    fx.store = &store;
    fx.now = [] { return now; };
    // Starts from a copy of the old session and replaces just the access token and its expiry, so
    // the id token, and with it the email and name, survives a refresh.
    fx.refresh = [this](const auth::Session& old) -> auth::TokenResult<auth::Session> {
      ++refreshes;
      if (refresh_error) return std::unexpected(*refresh_error);
      auth::Session fresh = old;
      fresh.access_token = "access-2";
      fresh.access_expires_at = now + 3600;
      return fresh;
    };
    fx.sign_out = [this]() -> Status {
      steps.push_back("sign_out");
      return store.remove();
    };
    // Saves the session before returning it, and a failed save becomes the error of the sign-in.
    fx.sign_in = [this]() -> Result<auth::Session> {
      auto session = norv::test::fresh_session(0, "new@example.com");
      if (auto saved = store.save(session); !saved) return fail(saved.error());
      return session;
    };
    fx.disconnect_work_apps = [this] { steps.push_back("disconnect"); };
    fill_account_commands(d.fx.handlers, std::move(fx));
  }
};

// Compared as text, so the order of the keys and the explicit nulls are part of the contract with
// the page.
constexpr const char* signed_out =
    R"({"signed_in":false,"email":null,"name":null,"id_token_fresh":false,"client_id":"norv-suite"})";

TEST_F(AccountCommands, AuthStatusWithoutAndWithAStoredSession) {
  d.run({}, [&](FakeShell& s) {
    EXPECT_EQ(call(s, "auth_status_cmd").text, signed_out);
    // Without a stored session there is nothing to renew, so the provider is not asked.
    EXPECT_EQ(refreshes, 0);

    auth::Session session = norv::test::fresh_session(now);
    session.id_token = norv::test::make_id_token({{"email", "alice@example.com"}, {"name", "Alice"}});
    session.access_token.reset();  // due for a refresh
    store.put(session);
    const std::string alice =
        R"({"signed_in":true,"email":"alice@example.com","name":"Alice","id_token_fresh":true,"client_id":"norv-suite"})";
    EXPECT_EQ(call(s, "auth_status_cmd").text, alice);
    EXPECT_EQ(refreshes, 1);
    ASSERT_TRUE(store.get());
    // The new token has to reach the store and not just the answer, or the next call would refresh
    // again.
    EXPECT_EQ(store.get()->access_token, "access-2");

    // Offline: the refresh fails but the stored session still answers.
    store.put(session);
    // The first field decides what happens to the session: true keeps it and false, further down,
    // removes it. Putting the session back without an access token is what makes this call refresh
    // again.
    refresh_error = auth::TokenError{true, "no answer"};
    EXPECT_EQ(call(s, "auth_status_cmd").text, alice);
    EXPECT_TRUE(store.get());

    // Refused by the provider: the session is gone and the answer says so.
    refresh_error = auth::TokenError{false, "invalid_grant"};
    auto ended = call(s, "auth_status_cmd");
    // The loss of the session is an ordinary answer for the page, not a failed command.
    EXPECT_TRUE(ended.ok);
    EXPECT_EQ(ended.text, signed_out);
    EXPECT_FALSE(store.get());
  });
}

TEST_F(AccountCommands, SignInAnswersAFreshStatusAndSignOutDisconnectsFirst) {
  d.run({}, [&](FakeShell& s) {
    auto in = call(s, "sign_in_cmd");
    ASSERT_TRUE(in.ok) << in.text;
    EXPECT_EQ(in.answer()["signed_in"], true);
    EXPECT_EQ(in.answer()["email"], "new@example.com");
    EXPECT_EQ(in.answer()["id_token_fresh"], true);
    // Signing in leaves no busy guard behind.
    EXPECT_EQ(d.lifecycle->busy_count(), 0u);

    EXPECT_EQ(call(s, "sign_out_cmd").text, signed_out);
    EXPECT_FALSE(store.get());
    // No stored session: still a success.
    EXPECT_EQ(call(s, "sign_out_cmd").text, signed_out);
  });
  // Both calls run both steps, even the second one with nothing stored, and the work apps are
  // disconnected before the session is removed.
  EXPECT_EQ(steps, (std::vector<std::string>{"disconnect", "sign_out", "disconnect", "sign_out"}));
}

// The production sign-out against the protected store in a temporary folder.
TEST(AccountCommandsProtected, SignOutDeletesTheStoredSessionAndTheHubCache) {
  norv::test::TempDir dir;
  // Has to come before the first use of the store, so that the session is written to the temporary
  // folder.
  norv::test::use_local_app_data(dir);
  // Stamped with the real time, because this test uses the production effects and not the fixed
  // clock of the fixture above.
  ASSERT_TRUE(auth::session_store_new(norv::test::fresh_session(unix_now_secs())));
  ASSERT_TRUE(norv::test::stored_session());
  dir.write("digital.norv.suite/hub-cache.json", "{}");
  // Proves that the file just written is the one hub_cache_path names. Otherwise the check at the
  // end would pass without anything having been deleted.
  ASSERT_TRUE(fs::exists(auth::hub_cache_path())) << auth::hub_cache_path();
  Desktop d;
  int disconnects = 0;
  fill_account_commands(d.fx.handlers, AccountEffects::production([&] { ++disconnects; }));
  d.run({}, [&](FakeShell& s) {
    auto signed_in = call(s, "auth_status_cmd").answer();
    EXPECT_EQ(signed_in["signed_in"], true);
    EXPECT_EQ(call(s, "sign_out_cmd").text, signed_out);
    EXPECT_EQ(call(s, "auth_status_cmd").text, signed_out);
  });
  // The callback given to the production effects ran once, for the sign-out. The two status calls
  // did not trigger it.
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(norv::test::stored_session());
  EXPECT_FALSE(fs::exists(auth::hub_cache_path()));
}

}  // namespace
}  // namespace norv::core
