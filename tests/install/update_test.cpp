/*
 * Tests updating in layers: plan_update against a table of facts, the JSON form of an outcome, and
 * update_app as a whole inside a Sandbox. Planning takes the catalog entry, the facts found and
 * the reinstall flag, and yields an action with its reason; update_app then carries that action
 * out or, on a dry run, only reports it. Its tests swap single services, such as spawn, is_running
 * or the HTTP client, and so decide what the plan sees and what really gets started.
 */
#include "install/update.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "fixture.hpp"
#include "platform/process.hpp"
#include "support/fake_server.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;
using catalog::Entry;
using catalog::Target;
using test_fixture::Sandbox;

Target target(std::string platform, std::string kind) {
  Target t;
  t.platform = std::move(platform);
  t.kind = std::move(kind);
  t.url = "https://storage.norv.digital/build";
  return t;
}

TEST(PlanUpdate, TheDecisionTable) {
  enum Targets { windows_only, with_mac };
  struct Row {
    const char* what;
    Targets targets;
    bool self;
    std::optional<std::string> latest;
    std::optional<std::string> installed;  // "-" : nothing matched
    bool running, live, reinstall;
    UpdateAction action;
    std::string reason;
    bool available;
    std::string source;
  };
  const std::string none = "-";
  // The rows fix which fact wins. A missing installation is decided first, whatever the live and
  // reinstall flags say. An explicit reinstall beats the app's own updater, and a running app
  // blocks replacement but not opening. A feed version below the installed one, such as 1.0
  // against 1.2, counts as up to date. The source is "live" only if there is a latest version at
  // all.
  const Row rows[] = {
      {"not installed, a Mac build", with_mac, false, "2.0", none, false, false, false, UpdateAction::install,
       "not installed on this Mac — install it from the feed", false, "catalog"},
      {"not installed, Windows only", windows_only, false, "2.0", none, false, true, true, UpdateAction::none,
       "no macOS build to install", false, "live"},
      {"self-updating with an update", with_mac, true, "2.0", "1.0", false, true, false, UpdateAction::open,
       "Tool updates itself — opening it lets its own signed updater install 2.0", true, "live"},
      {"self-updating, reinstall asked", with_mac, true, "2.0", "1.0", false, false, true, UpdateAction::reinstall,
       "reinstall 2.0 from the feed over 1.0", true, "catalog"},
      {"self-updating, reinstall asked while running", with_mac, true, "2.0", "1.0", true, false, true,
       UpdateAction::none, "Tool is running — quit it before the Library replaces it", true, "catalog"},
      {"update held back while running", windows_only, false, "2.0", "1.0", true, false, false, UpdateAction::none,
       "Tool is running — quit it before the Library replaces it", true, "catalog"},
      {"self-updating app running still opens", windows_only, true, "2.0", "1.0", true, false, false,
       UpdateAction::open, "Tool updates itself — opening it lets its own signed updater install 2.0", true,
       "catalog"},
      {"library update", windows_only, false, "2.0", "1.0", false, false, false, UpdateAction::reinstall,
       "reinstall 2.0 from the feed over 1.0", true, "catalog"},
      {"reinstall asked, up to date", windows_only, false, "1.0", "1.0", false, false, true, UpdateAction::reinstall,
       "reinstall the current feed build over the installed copy (asked for)", false, "catalog"},
      {"reinstall asked, no installed version", windows_only, false, "1.0", std::nullopt, false, false, true,
       UpdateAction::reinstall, "reinstall the current feed build over the installed copy (asked for)", false,
       "catalog"},
      {"up to date", windows_only, false, "1.0", "1.2", false, true, false, UpdateAction::none,
       "up to date (1.2; feed has 1.0)", false, "live"},
      {"no installed version", windows_only, false, "1.0", std::nullopt, false, false, false, UpdateAction::none,
       "no version to compare — nothing to do", false, "catalog"},
      {"no latest version, live feed", windows_only, false, std::nullopt, "1.0", false, true, false,
       UpdateAction::none, "no version to compare — nothing to do", false, "catalog"},
  };
  for (const auto& r : rows) {
    Entry e;
    e.id = "tool";
    e.name = "Tool";
    e.mode = "download";
    if (r.latest) e.release = catalog::Release{.version = r.latest};
    e.targets = std::vector<Target>{target("windows-x86_64", "zip")};
    if (r.targets == with_mac) e.targets->push_back(target("darwin-aarch64", "dmg"));
    if (r.self) e.update = catalog::UpdateInfo{"self", "open", "latest", "tool", std::nullopt};
    UpdateFacts facts;
    // An empty optional also differs from "-", so a copy without a known version still gets a
    // match. That keeps "installed, version unknown" apart from "not installed".
    if (r.installed != none) {
      facts.match = Match{{"/apps/Tool/Tool.exe", std::nullopt, "Tool", r.installed, std::nullopt}, "bundle-name"};
    }
    facts.running = r.running;
    facts.live = r.live;
    auto plan = plan_update(e, facts, r.reinstall);
    EXPECT_EQ(plan.action, r.action) << r.what;
    EXPECT_EQ(plan.reason, r.reason) << r.what;
    EXPECT_EQ(plan.update_available, r.available) << r.what;
    EXPECT_EQ(plan.version_source, r.source) << r.what;
    EXPECT_EQ(plan.channel, r.self ? "self" : "library") << r.what;
    EXPECT_EQ(plan.running, r.installed != none && r.running) << r.what;
    EXPECT_EQ(plan.installed_path.has_value(), r.installed != none) << r.what;
  }
}

TEST(UpdateOutcomeJson, KeysInOrder) {
  UpdateOutcome o;
  o.plan.slug = "tool";
  o.plan.channel = "library";
  o.plan.version_source = "catalog";
  o.plan.reason = "why";
  // Compared as text so that a changed key order fails. Unset optionals are written as null, not
  // left out.
  EXPECT_EQ(compact_json(to_ordered_json(o)),
            R"({"plan":{"slug":"tool","channel":"library","installed_version":null,"installed_path":null,)"
            R"("latest_version":null,"version_source":"catalog","update_available":false,"running":false,)"
            R"("action":"none","reason":"why"},"performed":"nothing","opened":null,"install":null})");
}

// Macish has only a Mac build and is never installed here, which gives the install action. Selfy
// updates itself and its feed version is 3.0, so an installed 2.0 has an update waiting.
const std::string catalog_json = R"({"schema":1,"entries":[
  {"id":"macish","name":"Macish","kind":"app","mode":"download","release":{"version":"1.0"},
   "targets":[{"platform":"darwin-aarch64","kind":"dmg","url":"https://x/m.dmg"}]},
  {"id":"selfy","name":"Selfy","kind":"app","mode":"download","release":{"version":"3.0"},
   "update":{"channel":"self","handoff":"open","feed":"latest","slug":"selfy"},
   "targets":[{"platform":"windows-x86_64","kind":"exe","url":"https://x/s.exe"}]}
]})";

TEST(UpdateApp, PerformsEachActionOrOnlyPlansIt) {
  Sandbox box(catalog_json);
  std::vector<std::vector<std::string>> started;
  // Records the command and returns a made-up pid, so no process is started.
  box.services.spawn = [&](const std::vector<std::string>& argv, const fs::path&) -> Result<pid_t> {
    started.push_back(argv);
    return 12345;
  };
  box.services.is_running = [](std::string_view) { return false; };

  // The two flags are reinstall and dry run, in that order.
  auto dry = update_app("macish", false, true, box.services);
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(dry->plan.action, UpdateAction::install);
  EXPECT_EQ(dry->performed, "dry-run");
  // The plan says install, but a real update refuses to make a first installation and returns an
  // error.
  EXPECT_EQ(update_app("macish", false, false, box.services).error(),
            "Macish is not installed — use install, not update");
  EXPECT_EQ(update_app("nope", false, true, box.services).error(), "no catalog entry called \"nope\"");

  auto exe = box.install("Selfy", "selfy", "Selfy", "\"2.0\"", "MZ", "Selfy.exe");
  auto planned = update_app("selfy", false, true, box.services);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->plan.action, UpdateAction::open);
  EXPECT_TRUE(started.empty());
  auto opened = update_app("selfy", false, false, box.services);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->performed, "opened");
  EXPECT_EQ(opened->opened, exe.string());
  // Exactly one start in the whole test so far, with the program path as its only argument, so the
  // dry run before it started nothing.
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{exe.string()}}));
  EXPECT_EQ(opened->install, std::nullopt);

  box.services.is_running = [](std::string_view) { return true; };
  // Even a requested reinstall is held back while the app runs. That is a successful result with
  // nothing performed, not an error, and the waiting update is still reported.
  auto held = update_app("selfy", true, false, box.services);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->plan.action, UpdateAction::none);
  EXPECT_TRUE(held->plan.running);
  EXPECT_TRUE(held->plan.update_available);
  EXPECT_EQ(held->performed, "nothing");
}

TEST(UpdateApp, ARunningScriptAppIsNeverReplaced) {
  Sandbox box(catalog_json);
  // Sleeps far longer than the two seconds the test may wait, so the script is still running when
  // update_app looks.
  const std::string body = "#!/bin/sh\nsleep 30\n";
  auto exe = box.install("Selfy", "selfy", "Selfy", "\"2.0\"", body, "Selfy.exe");
  // Started as a launch starts it: the kernel hands the script to its interpreter.
  auto pid = platform::spawn_detached({exe.string()}, exe.parent_path());
  ASSERT_TRUE(pid) << pid.error();
  bool seen = false;
  // Polls up to 100 times with 20 ms between tries, about two seconds, because the new process may
  // not be visible at once.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = box.services.is_running(exe.string());
    if (!seen) ::usleep(20000);
  }
  // The result is only stored here. The script's process group is killed before anything is
  // asserted, so a failed ASSERT cannot leave it running.
  auto r = update_app("selfy", true, false, box.services);
  ::kill(-::getpgid(*pid), SIGKILL);
  EXPECT_TRUE(seen);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->plan.running);
  EXPECT_EQ(r->plan.action, UpdateAction::none);
  EXPECT_EQ(r->performed, "nothing");
  EXPECT_EQ(test::read_text(exe), body);
}

TEST(UpdateApp, ReinstallRunsThePipelineOverTheInstalledCopy) {
  test::FakeServer server;
  // Stands in for an installer. It takes its second argument, strips the leading /D= to get the
  // target folder and writes v3 there as Selfy.exe. The test therefore also depends on how the
  // pipeline passes the folder.
  const std::string script = "#!/bin/sh\nd=\"${2#/D=}\"\nmkdir -p \"$d\" && printf v3 > \"$d/Selfy.exe\"\n";
  server.serve("/s.exe", script, "application/octet-stream");
  server.start();
  test::TempDir t;
  // sha256sum prints 64 hex digits before the file name, which is why only the first 64 characters
  // are used below.
  auto sum = platform::run_process({"sha256sum", t.write("s", script).string()});
  ASSERT_TRUE(sum && sum->success());
  std::string json = catalog_json;
  // The 16 characters are the old address plus its closing quote. The new text brings its own
  // quote and adds a sha256 key, so the JSON stays valid. Changing that address in catalog_json
  // means changing this call too.
  json.replace(json.find("https://x/s.exe\""), 16,
               server.url("/s.exe") + R"(","sha256":")" + sum->out.substr(0, 64) + "\"");
  Sandbox box(json);
  // The default client would not accept the test server's certificate, so this one is given the
  // test CA.
  box.services.catalog.http = platform::HttpClient({.ca_file = test::TestCa::shared().ca_file().string()});
  box.services.is_running = [](std::string_view) { return false; };
  auto exe = box.install("Selfy", "selfy", "Selfy", "\"2.0\"", "v2", "Selfy.exe");

  auto r = update_app("selfy", true, false, box.services);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->plan.action, UpdateAction::reinstall);
  EXPECT_EQ(r->performed, "reinstalled");
  ASSERT_TRUE(r->install);
  EXPECT_EQ(r->install->installed_path, exe.string());
  // The same path held v2 before, so the new build replaced the installed copy in place.
  EXPECT_EQ(test::read_text(exe), "v3");
}

}  // namespace
}  // namespace norv::install
