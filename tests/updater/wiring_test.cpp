// The updater as the desktop start-up wires it, on the recording shell.
#include <gtest/gtest.h>

#include "core/desktop_harness.hpp"
#include "fakes.hpp"
#include "updater/shell/updater_host.hpp"
#include "updater/update/check.hpp"

namespace norv::updater {
namespace {

using norv::core::test::Desktop;
using norv::shell::FakeShell;

TEST(UpdaterWiring, PluginCommandsAreNotGrantedToThePage) {
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install",
                                "plugin:deep-link|get_current", "plugin:global-shortcut|register"}) {
      // The reply must already be settled without draining the shell, as the error is read
      // straight away.
      auto r = s.invoke(command);
      ASSERT_TRUE(r->settled()) << command;
      EXPECT_EQ(r->error(), std::string("Command ") + command + " not allowed by ACL");
    }
  });
}

TEST(UpdaterWiring, SetUpBeforeTheAppWithTheContextsUpdaterSettings) {
  Desktop d;
  KitSlot slot;
  test::KitFixture f;
  std::vector<std::string> order;
  std::vector<std::string> endpoints;
  std::string pubkey;
  // The handler looks into the slot at each request, so the scheme can be registered before
  // setup_updater has filled it.
  d.fx.register_updater = [&](shell::Shell& s, const core::KitOptions& k) {
    order.push_back("register " + k.scheme);
    s.register_scheme(k.scheme, [&](const shell::SchemeRequest& r) { return shell::serve_kit_scheme(slot, r); });
  };
  // Runs while no window is open yet. The endpoints and key are copied out here so that they can
  // be checked after the run ends.
  d.fx.setup_updater = [&](shell::Shell& s, const core::KitOptions& k, const context::AppContext& c) -> Status {
    order.push_back("setup, windows open: " + std::to_string(s.open_windows().size()));
    endpoints = c.plugins.updater_endpoints;
    pubkey = c.plugins.updater_pubkey;
    KitOptions options = k;
    options.app_menu = false;
    return setup_updater(slot, options, f.kit->app, f.kit->services, f.kit->prefs_path);
  };
  // Lets the close decision see a running check through the same slot.
  d.fx.kit_checking = [&] { return slot.checking(); };
  d.run({}, [&](FakeShell& s) {
    order.push_back("running, windows open: " + std::to_string(s.open_windows().size()));
    // The scheme answers the updater's windows only.
    EXPECT_EQ(s.fetch("norvkit", "/api/state", "main").status, 403);
    // The same path that main was refused is served to the settings window, so the window's label
    // decides.
    auto state = s.fetch("norvkit", "/api/state", "norv-settings");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.content_type, "application/json");
    // A check in flight: the close decision waits for it, then relaunches.
    auto kit = slot.get();
    ASSERT_TRUE(kit);
    // Set by hand in place of a real check, so the test controls when it ends.
    kit->checking = true;
    s.user_closes("main");
    s.drain();
    // With the flag still set, the watcher keeps waiting after the close and nothing has
    // relaunched.
    EXPECT_TRUE(d.lifecycle->watcher_running());
    EXPECT_EQ(d.relaunches, 0);
    kit->checking = false;
    // Clearing the flag is what lets the relaunch through; draining goes on until it has happened.
    ASSERT_TRUE(s.drain_until([&] { return d.relaunches == 1; }));
  });
  // One entry per stage, so this also proves that each stage ran exactly once.
  EXPECT_EQ(order, (std::vector<std::string>{"register norvkit", "setup, windows open: 0", "running, windows open: 1"}));
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_TRUE(endpoints[0].starts_with("https://")) << endpoints[0];
  EXPECT_EQ(pubkey.size(), 152u);
}

TEST(UpdaterWiring, SetUpErrorFailsTheStart) {
  Desktop d;
  // The error returned here ends the run with code 101 before any window opens, and its text is
  // kept unchanged in setup_error.
  d.fx.setup_updater = [](shell::Shell&, const core::KitOptions&, const context::AppContext&) -> Status {
    return fail(std::string("menu refused"));
  };
  EXPECT_EQ(d.run({}), 101);
  EXPECT_EQ(d.shell.setup_error, "menu refused");
  EXPECT_TRUE(d.shell.open_windows().empty());
}

}  // namespace
}  // namespace norv::updater
