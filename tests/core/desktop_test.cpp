/*
 * Drives the desktop program's start, run and exit on a recording shell, with no real window or
 * tray. Most tests build a Desktop, set the links or failures it starts with, then call run(),
 * whose script fires user and system events while the road is running; the calls, scripts and
 * error text recorded are compared afterwards. A recurring subject is what arrives before the main
 * page has loaded: an assistant request or a link's key is held and played on main's next page
 * load, once. The rest cover the bridge's gate, URL normalizing, teardown order and the drawn
 * product mark.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "core/desktop_app.hpp"
#include "core/desktop_harness.hpp"
#include "core/product_mark.hpp"
#include "platform/thread.hpp"

namespace norv::core {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using shell::FakeShell;
using Strings = std::vector<std::string>;

// The "main: " prefix is the window label that Desktop::scripts() puts in front, not part of the
// script. The ?. makes the script a no-op on a page that has not defined the object.
const std::string open_script = "main: window.Lumeth?.open()";
// The key is pasted between the quotes without escaping, so "tavro" gives main:
// window.Lumeth?.context('tavro').
std::string context_script(std::string_view key) { return "main: window.Lumeth?.context('" + std::string(key) + "')"; }

// Pins the whole call order. Handlers, windows and schemes are in place before "run"; the
// shortcut, the tray and the window follow it, as setup steps. Moving a registration past "run" or
// building the window ahead of the tray fails here.
TEST(StartUp, RegistersInOrderThenSetsUpAndShowsMain) {
  Desktop d;
  KitOptions seen;
  // Stands in for the updater. It keeps the options for the checks below and registers the scheme
  // it was given, so the updater's turn shows up in the call list, between the page load and
  // window destroyed handlers.
  d.fx.register_updater = [&](shell::Shell& s, const KitOptions& kit) {
    seen = kit;
    s.register_scheme(kit.scheme, [](const shell::SchemeRequest&) { return shell::SchemeResponse{}; });
  };
  int code = d.run({});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(d.shell.calls, (Strings{
                               "set_deep_link_handler",
                               "set_page_load_handler",
                               "register_scheme norvkit",
                               "set_window_destroyed_handler",
                               "set_invoke_handler",
                               "set_windows",
                               "register_app_scheme norv",
                               "set_exit_requested_handler",
                               "run",
                               "register_shortcut Alt+Shift+Space",
                               "set_tray main-tray",
                               "create_window main",
                               "show main",
                               "activate main",
                           }));
  EXPECT_EQ(seen.scheme, "norvkit");
  EXPECT_EQ(seen.main_window, "main");
  EXPECT_FALSE(seen.check_hook);
  EXPECT_EQ(seen.first_check_delay_secs, 3u);
  // Four hours between checks, and a snooze of one day (86400 seconds) below.
  EXPECT_EQ(seen.check_interval_secs, 14400u);
  EXPECT_EQ(seen.snooze_secs, 86400u);
  EXPECT_FALSE(seen.show_sign_out);
  EXPECT_TRUE(seen.app_menu);
  EXPECT_TRUE(d.lifecycle->has_app());
  // Shell calls have to stay on the main thread; this counter would reveal one made from
  // elsewhere.
  EXPECT_EQ(d.shell.off_thread_calls(), 0u);
}

// Compares the window that was built with the configured numbers, so a size changed on the way
// from configuration to shell is caught.
TEST(StartUp, TheWindowIsBuiltFromTheConfigurationUnchanged) {
  Desktop d;
  d.run({});
  ASSERT_EQ(d.shell.created.size(), 1u);
  const auto& w = d.shell.created[0];
  const auto& configured = d.shell.configured_windows();
  ASSERT_EQ(configured.size(), 1u);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Norv Suite");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1120, 760, 393, 520));
  // The shell must not build the window by itself: the road does it during setup, and leaves it
  // out for a --background start.
  EXPECT_FALSE(configured[0].create_at_start);
}

// Started in the background, since the tray does not depend on a window. The two item ids matter
// beyond their text: other tests fire "tray-open" and "tray-quit" by these ids.
TEST(StartUp, TheTrayHasItsMarkTooltipAndTwoItems) {
  Desktop d;
  d.run({"--background"});
  ASSERT_TRUE(d.shell.tray);
  const auto& tray = *d.shell.tray;
  EXPECT_EQ(tray.id, "main-tray");
  EXPECT_EQ(tray.tooltip, "Norv Suite");
  // The tray shows the window's default icon.
  const auto icon = context::default_window_icon();
  EXPECT_EQ(tray.width, 256);
  EXPECT_EQ(tray.height, 256);
  EXPECT_EQ(tray.rgba, std::vector<uint8_t>(icon.rgba.begin(), icon.rgba.end()));
  ASSERT_EQ(tray.items.size(), 2u);
  EXPECT_EQ(std::tie(tray.items[0].id, tray.items[0].text), std::make_tuple("tray-open", "Open Norv Suite"));
  EXPECT_EQ(std::tie(tray.items[1].id, tray.items[1].text), std::make_tuple("tray-quit", "Quit Norv Suite"));
  EXPECT_TRUE(tray.items[0].enabled && tray.items[1].enabled);
}

// The window is built on demand here. The script first sees no window, then the tray's open item
// creates the one counted after the run.
TEST(StartUp, InTheBackgroundThereIsATrayButNoWindow) {
  Desktop d;
  d.run({"--background"}, [](FakeShell& s) {
    EXPECT_TRUE(s.open_windows().empty());
    s.fire_tray_menu("tray-open");
    EXPECT_EQ(s.open_windows(), Strings{"main"});
  });
  EXPECT_EQ(d.shell.created.size(), 1u);
  EXPECT_TRUE(d.lifecycle->has_app());
}

// Losing the shortcut is tolerated without a message: setup goes on to the tray and window, the
// exit code stays 0 and standard error stays empty. A false return from fire_shortcut shows that
// no handler was installed.
TEST(StartUp, AShortcutThatCannotBeHadIsDropped) {
  Desktop d;
  d.shell.failures.shortcut = "the combination is held by another program";
  int code = d.run({}, [](FakeShell& s) {
    EXPECT_FALSE(s.fire_shortcut(shell::ShortcutState::pressed));
    s.fire_tray_menu("tray-open");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(d.shell.tray);
  EXPECT_EQ(d.shell.created.size(), 1u);
  EXPECT_EQ(d.err.text(), "");
}

// Unlike the shortcut, a failed tray ends the start with code 101. Because the tray comes before
// the window in setup, nothing has been created by then.
TEST(StartUp, ATrayThatCannotBeBuiltIsFatal) {
  Desktop d;
  d.shell.failures.tray = "no tray host";
  EXPECT_EQ(d.run({}), 101);
  EXPECT_EQ(d.shell.setup_error, "no tray host");
  EXPECT_TRUE(d.shell.created.empty());
}

TEST(StartUp, AContextThatCannotBeBuiltEndsWithCode101) {
  Desktop d;
  // Replaces the context builder with one that fails, so the run ends before the shell's setup is
  // reached. The error text must come out unaltered after the "panicked: " prefix, with one
  // newline at the end.
  d.fx.build_context = [](context::PageAssetTable) -> Result<context::AppContext> {
    return fail("unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)");
  };
  EXPECT_EQ(d.run({}), 101);
  EXPECT_FALSE(d.shell.setup_ran);
  EXPECT_EQ(d.err.text(),
            "thread 'main' panicked: unable to create thread with 8MiB stack: Resource temporarily unavailable (os "
            "error 11)\n");
}

// The name in the message is taken from the running thread rather than fixed as 'main', so the
// same failure is run on a thread called desk-road with a 1 MiB stack (1 << 20 bytes).
TEST(StartUp, TheContextFailureNamesTheThreadThatRanTheRoad) {
  Desktop d;
  d.fx.build_context = [](context::PageAssetTable) -> Result<context::AppContext> { return fail("no context"); };
  int code = 0;
  auto ran = platform::run_on_thread_with_stack(1 << 20, "desk-road", [&] { code = d.run({}); });
  // This result only tells whether the thread could be run; the road's own exit code comes back
  // through the captured variable.
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(d.err.text(), "thread 'desk-road' panicked: no context\n");
}

TEST(StartUp, ThePageSetIsServedOnTheAppScheme) {
  Desktop d;
  // Puts the built-in pages in place of the harness's default, so that "/" has an HTML page to
  // answer with.
  d.fx.page_assets = [] { return context::builtin_page_assets(); };
  d.run({"--background"}, [](FakeShell& s) {
    auto r = s.fetch("norv", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_NE(r.body.find("Norv Suite"), std::string::npos);
    // An assertion rather than an expectation, because the next lines index the first header.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_NE(r.headers[0].second.find("script-src 'self'"), std::string::npos);
  });
}

TEST(MainWindow, ShowingAnOpenWindowRestoresShowsAndActivatesIt) {
  Desktop d;
  d.run({}, [](FakeShell& s) {
    // Drops the calls made during setup, leaving just those caused by the tray click.
    s.calls.clear();
    s.fire_tray_menu("tray-open");
    EXPECT_EQ(s.calls, (Strings{"unminimize main", "show main", "activate main"}));
    // Errors of one step do not stop the next.
    s.failures.window_ops = "not now";
    s.calls.clear();
    s.fire_tray_menu("tray-open");
    EXPECT_EQ(s.calls, (Strings{"unminimize main", "show main", "activate main"}));
  });
}

// Creation fails during setup, yet the run continues and the tray's open item can try again. Once
// the failure is lifted the second attempt succeeds, and the error text holds the single line from
// the first.
TEST(MainWindow, AFailedBuildIsReportedOnceAndTriedAgainLater) {
  Desktop d;
  d.shell.failures.create_window = "no display";
  d.run({}, [&](FakeShell& s) {
    EXPECT_TRUE(s.open_windows().empty());
    s.failures.create_window.reset();
    s.fire_tray_menu("tray-open");
    EXPECT_EQ(s.open_windows(), Strings{"main"});
  });
  EXPECT_EQ(d.err.text(), "[window] could not create the main window: no display\n");
}

// The script does not drain between the close and the tray click, so the click lands while the
// close is still open. The result is a second window (two created in total) and no relaunch.
TEST(MainWindow, TheWindowIsBuiltAgainAfterItClosed) {
  Desktop d;
  d.run({}, [](FakeShell& s) {
    s.user_closes("main");
    s.fire_tray_menu("tray-open");  // before the close is decided
    EXPECT_EQ(s.open_windows(), Strings{"main"});
  });
  EXPECT_EQ(d.shell.created.size(), 2u);
  EXPECT_EQ(d.relaunches, 0);
}

// A click reports both the press and the release, so acting on just the release avoids handling
// one click twice. Of the eight events below only the first, a left click with the button up,
// opens the window.
TEST(Tray, OnlyAReleasedLeftClickOpensTheWindow) {
  using K = shell::TrayEvent::Kind;
  using B = shell::MouseButton;
  using S = shell::ButtonState;
  struct Case {
    shell::TrayEvent event;
    bool opens;
  };
  const Case cases[] = {
      {{K::click, B::left, S::up}, true},       {{K::click, B::left, S::down}, false},
      {{K::click, B::right, S::up}, false},     {{K::click, B::middle, S::up}, false},
      {{K::double_click, B::left, S::up}, false}, {{K::enter, B::left, S::up}, false},
      {{K::move, B::left, S::up}, false},       {{K::leave, B::left, S::up}, false},
  };
  for (const auto& c : cases) {
    // A fresh Desktop per case keeps the count of created windows at 0 or 1; a shared one would
    // carry the first case's window over.
    Desktop d;
    d.run({"--background"}, [&](FakeShell& s) { s.fire_tray_icon(c.event); });
    EXPECT_EQ(d.shell.created.size(), c.opens ? 1u : 0u) << static_cast<int>(c.event.kind);
  }
}

// An unknown id must leave the exit code unset, so the single request recorded afterwards, with
// code 0, can only come from tray-quit. Quitting this way must not trigger a relaunch.
TEST(Tray, QuitExitsWithZeroAndUnknownItemsDoNothing) {
  Desktop d;
  int code = d.run({"--background"}, [](FakeShell& s) {
    s.fire_tray_menu("tray-nothing");
    EXPECT_FALSE(s.exit_code);
    s.fire_tray_menu("tray-quit");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(d.shell.exit_requests, std::vector<int>{0});
  EXPECT_EQ(d.relaunches, 0);
  EXPECT_TRUE(d.shell.created.empty());
}

// Only the press acts; the release fired first opens nothing. With no page to run the script in,
// the press builds the window and leaves the request pending until main's page loads.
TEST(Shortcut, WithoutAWindowTheAssistantOpensOnceThePageHasLoaded) {
  Desktop d;
  d.run({"--background"}, [&](FakeShell& s) {
    s.fire_shortcut(shell::ShortcutState::released);
    EXPECT_TRUE(s.open_windows().empty());
    s.fire_shortcut(shell::ShortcutState::pressed);
    EXPECT_EQ(s.open_windows(), Strings{"main"});
    EXPECT_TRUE(d.scripts().empty());
    s.fire_page_load("main");
    s.fire_page_load("main");  // a reload finds nothing pending
  });
  EXPECT_EQ(d.scripts(), Strings{open_script});
}

// With the page loaded, the script runs right after the window is brought up and nothing is left
// pending, so the later page load must not run it a second time.
TEST(Shortcut, WithAWindowTheAssistantOpensAtOnce) {
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    s.fire_page_load("main");
    s.calls.clear();
    s.fire_shortcut(shell::ShortcutState::pressed);
    EXPECT_EQ(s.calls, (Strings{"unminimize main", "show main", "activate main"}));
    EXPECT_EQ(d.scripts(), Strings{open_script});
    s.fire_page_load("main");
  });
  EXPECT_EQ(d.scripts(), Strings{open_script});
}

// Start-up links are tried in order. The first has another scheme and the second a trailing slash,
// so "tavro" is taken and "dravi" after it is ignored. The key waits through the tray's open and
// is delivered on the first page load only.
TEST(DeepLinks, TheFirstAcceptedStartUpLinkWaitsForThePage) {
  Desktop d;
  d.shell.links = {"https://norv.digital/", "norvsuite://ask/brenic/", "norvsuite://ask/tavro",
                   "norvsuite://ask/dravi"};
  d.run({"--background"}, [&](FakeShell& s) {
    s.fire_tray_menu("tray-open");
    EXPECT_TRUE(d.scripts().empty());
    s.fire_page_load("main");
    s.fire_page_load("main");
  });
  EXPECT_EQ(d.scripts(), Strings{context_script("tavro")});
}

// Keys are case-sensitive, so DRAVI is no match for dravi, and a link without the ask form carries
// no key. The window still opens as in a plain start.
TEST(DeepLinks, AStartUpLinkOfAnotherFormLeavesNothingPending) {
  Desktop d;
  d.shell.links = {"norvsuite://ask/DRAVI", "norvsuite://settings"};
  d.run({}, [&](FakeShell& s) { s.fire_page_load("main"); });
  EXPECT_EQ(d.shell.created.size(), 1u);
  EXPECT_TRUE(d.scripts().empty());
}

// Keys that arrive before the page replace each other rather than queue: kemto is overwritten by
// vossik, and that one alone is delivered, once.
TEST(DeepLinks, WithoutAWindowTheLastKeyIsDeliveredAfterTheLoad) {
  Desktop d;
  d.run({"--background"}, [&](FakeShell& s) {
    s.fire_deep_links({"norvsuite://ask/kemto", "norvsuite://ask/vossik"});
    EXPECT_EQ(s.open_windows(), Strings{"main"});
    EXPECT_TRUE(d.scripts().empty());
    s.fire_page_load("main");
    s.fire_page_load("main");
  });
  EXPECT_EQ(d.scripts(), Strings{context_script("vossik")});
}

// With the page there, links are not merged: two links give two scripts and two rounds of the
// three window calls. The second link also shows that an upper-case scheme is accepted, since
// normalizing lowers it.
TEST(DeepLinks, WithAWindowEachKeyRunsAtOnceAndBringsTheWindowUp) {
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    s.fire_page_load("main");
    s.calls.clear();
    s.fire_deep_links({"norvsuite://ask/kemto", "NORVSUITE://ask/oskarn"});
  });
  EXPECT_EQ(d.scripts(), (Strings{context_script("kemto"), context_script("oskarn")}));
  EXPECT_EQ(d.shell.calls, (Strings{"unminimize main", "show main", "activate main", "unminimize main", "show main",
                                    "activate main"}));
}

// Refusal has to leave no trace: no window from the event itself, and no key held back. Opening
// the window and loading its page afterwards would bring such a key to light. "dr avi" is a valid
// URL once the space is encoded, but then it names no known key.
TEST(DeepLinks, LinksThatAreNotAcceptedDoNothingAtAll) {
  const Strings events[] = {
      {"norvsuite://ask/dravi/"},
      {"norvsuite://ask/dravi?from=web"},
      {"norvsuite://ask/unknown"},
      {"norvsuite://ask/"},
      {"norvsuite://ASK/dravi"},
      {"norvsuite://ask/dr avi"},
      // One element that is not a URL spoils the event, the valid link included.
      {"norvsuite://ask/dravi", "not a url"},
      {"norvsuite://ask/dravi", ""},
      {"1nvalid://ask/dravi"},
  };
  for (const auto& urls : events) {
    Desktop d;
    d.run({"--background"}, [&](FakeShell& s) {
      s.fire_deep_links(urls);
      EXPECT_TRUE(s.open_windows().empty()) << urls[0];
      s.fire_tray_menu("tray-open");
      s.fire_page_load("main");
    });
    EXPECT_TRUE(d.scripts().empty()) << urls[0];
  }
}

// The pending assistant request outlives the window it was made for. The link then builds a new
// window and adds its key, and the page load plays both in a fixed order, open before context, so
// the context is set on an assistant already opened.
TEST(DeepLinks, ShortcutAndLinkBeforeTheWindowOpenThenSetContext) {
  Desktop d;
  d.run({"--background"}, [&](FakeShell& s) {
    s.fire_shortcut(shell::ShortcutState::pressed);
    s.user_closes("main");  // the window goes again before its page loaded
    // Lets the close be dealt with first, so the link finds no window and has to build one.
    s.drain();
    s.fire_deep_links({"norvsuite://ask/quillary"});
    s.fire_page_load("main");
  });
  EXPECT_EQ(d.scripts(), (Strings{open_script, context_script("quillary")}));
}

// Page loads are told apart by window label. Loading the settings page must neither run nor use up
// what waits for main, which then receives both the open request and the start-up key.
TEST(DeepLinks, AnotherWindowsPageDoesNotTakeWhatIsPendingForMain) {
  Desktop d;
  d.shell.links = {"norvsuite://ask/quorvane"};
  d.run({"--background"}, [&](FakeShell& s) {
    s.fire_shortcut(shell::ShortcutState::pressed);
    shell::WindowConfig settings;
    settings.label = "norv-settings";
    ASSERT_TRUE(s.create_window(settings));
    s.fire_page_load("norv-settings", "norvkit://localhost/settings.html");
    EXPECT_TRUE(d.scripts().empty());
    s.fire_page_load("main");
  });
  EXPECT_EQ(d.scripts(), (Strings{open_script, context_script("quorvane")}));
}

// The key is taken out before its script is evaluated. When the first load's evaluation fails, the
// second load finds nothing left to run; putting the key back would make a script appear here.
TEST(DeepLinks, ATakenKeyIsGoneEvenWhenItsScriptFails) {
  Desktop d;
  d.shell.links = {"norvsuite://ask/dravi"};
  d.run({}, [&](FakeShell& s) {
    s.failures.eval = "the page is gone";
    s.fire_page_load("main");
    s.failures.eval.reset();
    s.fire_page_load("main");
  });
  EXPECT_TRUE(d.scripts().empty());
}

// Rows pair an input with its normalized form, or with nullopt for a refusal. Outer whitespace is
// trimmed and an inner tab removed, while a space in the path becomes %20; in the host it is
// refused. A scheme may not begin with a digit or contain an underscore, and port 99999 exceeds
// the limit of 65535.
TEST(UrlNormalizing, LowersTheSchemeAndRefusesWhatIsNoUrl) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"norvsuite://ask/dravi", "norvsuite://ask/dravi"},
      {"NorvSuite://ask/dravi", "norvsuite://ask/dravi"},
      {"  norvsuite://ask/dravi\n", "norvsuite://ask/dravi"},
      {"norvsuite://ask/dr\tavi", "norvsuite://ask/dravi"},
      {"norvsuite://ask/dr avi", "norvsuite://ask/dr%20avi"},
      {"norvsuite://ask/'x'", "norvsuite://ask/'x'"},
      {"norvsuite://ask/\"x\"", "norvsuite://ask/%22x%22"},
      {"https://example.com/", "https://example.com/"},
      {"https://", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"://ask/dravi", std::nullopt},
      {"9norv://ask", std::nullopt},
      {"no_rv://ask", std::nullopt},
      {"norvsuite://ask/./tavro", "norvsuite://ask/tavro"},
      {"norvsuite://ask/x/../tavro", "norvsuite://ask/tavro"},
      {"norvsuite://[bad", std::nullopt},
      {"norvsuite://a b/", std::nullopt},
      {"norvsuite://a<b/", std::nullopt},
      {"norvsuite://ask:99999/tavro", std::nullopt},
      {"norvsuite://[::1]/ask", "norvsuite://[::1]/ask"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_url(in), out) << in;
}

// Shows that normalizing comes before the key is read: ask/./tavro becomes ask/tavro and is
// accepted, where the raw path would not match a key.
TEST(DeepLinks, ADotSegmentIsRemovedBeforeTheLinkIsRead) {
  Desktop d;
  d.run({"--background"}, [&](FakeShell& s) {
    s.fire_deep_links({"norvsuite://ask/./tavro"});
    s.fire_page_load("main");
  });
  EXPECT_EQ(d.scripts(), (Strings{context_script("tavro")}));
}

// The shell gets its identity from the built context. The link scheme here has to agree with the
// one the deep link tests use, and main is the only window listed for commands.
TEST(StartUp, TheShellTakesWhoTheProgramIsFromTheContext) {
  Desktop d;
  d.run({});
  ASSERT_TRUE(d.shell.identity);
  EXPECT_EQ(d.shell.identity->application_id, "digital.norv.suite");
  EXPECT_EQ(d.shell.identity->product_name, "Norv Suite");
  EXPECT_EQ(d.shell.identity->link_schemes, Strings{"norvsuite"});
  EXPECT_EQ(d.shell.identity->invoke_windows, Strings{"main"});
}

// The first reopen finds no window and builds it; the second finds it open and makes the same
// three calls as the tray's open item.
TEST(StartUp, AnotherPlainStartBringsTheWindowUpLikeTheTraysOpen) {
  Desktop d;
  d.run({"--background"}, [&](FakeShell& s) {
    ASSERT_TRUE(s.fire_reopen());
    EXPECT_TRUE(s.window_exists("main"));
    s.calls.clear();
    ASSERT_TRUE(s.fire_reopen());
    EXPECT_EQ(s.calls, (Strings{"unminimize main", "show main", "activate main"}));
  });
}

// The disconnect does not depend on which window goes: closing the settings window counts one,
// closing main after it counts another.
TEST(WindowEvents, AnyDestroyedWindowDropsTheAssistantsConnection) {
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    shell::WindowConfig settings;
    settings.label = "norv-settings";
    ASSERT_TRUE(s.create_window(settings));
    s.user_closes("norv-settings");
    EXPECT_EQ(d.disconnects, 1);
    s.user_closes("main");
    EXPECT_EQ(d.disconnects, 2);
  });
}

// A caller must pass three checks: the window is main, the origin is the program's own and the
// frame is the top one. The foreign, framed and other calls below each break one of these and get
// the ACL error. An unknown command from the accepted page gets "not found" instead.
TEST(Bridge, CommandsAnswerOnlyOurOwnPageInMain) {
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    auto version = s.invoke("app_version");
    ASSERT_TRUE(version->settled());
    EXPECT_EQ(version->payload(), "\"0.11.6\"");

    auto unknown = s.invoke("check_cmd", {{"slug", "x"}});
    EXPECT_EQ(unknown->error(), "Command check_cmd not found");

    auto foreign = s.invoke("open_url_cmd", {{"url", "https://example.com/"}}, "main", "https://example.com");
    EXPECT_EQ(foreign->error(), "Command open_url_cmd not allowed by ACL");
    auto framed = s.invoke("app_version", nlohmann::json::object(), "main", "norv://localhost", false);
    EXPECT_EQ(framed->error(), "Command app_version not allowed by ACL");
    auto other = s.invoke("app_version", nlohmann::json::object(), "norv-settings");
    EXPECT_EQ(other->error(), "Command app_version not allowed by ACL");
    EXPECT_TRUE(d.opened.empty());

    auto task = s.invoke("shelf_load", {{"refresh", true}});
    // shelf_load answers later, so its result must be waited for, whereas app_version is settled
    // on return. A missing argument is likewise reported through the reply.
    ASSERT_TRUE(task->wait());
    EXPECT_EQ(task->error(), "the app shelf is not part of this build yet");
    auto bad = s.invoke("shelf_load");
    ASSERT_TRUE(bad->wait());
    EXPECT_EQ(bad->error(),
              "invalid args `refresh` for command `shelf_load`: command shelf_load missing required key refresh");
  });
  EXPECT_EQ(d.shell.off_thread_calls(), 0u);
}

// The gate comes before the command lookup. Names beginning with exactly "plugin:" are refused
// even for the program's own page. The last three names miss that prefix by case, character or a
// leading space, so they reach the handler from that page and are not found, while the other two
// callers still get the ACL error.
TEST(Bridge, PluginCommandsAreRefusedByTheGateWhicheverPageAsks) {
  struct Case {
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|download_and_install", "Command plugin:updater|download_and_install not allowed by ACL"},
      {"plugin:deep-link|get_current", "Command plugin:deep-link|get_current not allowed by ACL"},
      {"plugin:deep-link|register", "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:global-shortcut|register", "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:global-shortcut|unregister_all", "Command plugin:global-shortcut|unregister_all not allowed by ACL"},
      {"plugin:", "Command plugin: not allowed by ACL"},
      // Not a plugin's name: the program's own handler does not know them.
      {"Plugin:updater|check", "Command Plugin:updater|check not found"},
      {"plugin_updater|check", "Command plugin_updater|check not found"},
      {" plugin:updater|check", "Command  plugin:updater|check not found"},
  };
  struct Caller {
    std::string window, origin;
    bool top;
  };
  const Caller callers[] = {
      {"main", "norv://localhost", true}, {"main", "https://example.com", true}, {"norv-settings", "norv://localhost", true}};
  Desktop d;
  d.run({}, [&](FakeShell& s) {
    for (const auto& c : cases) {
      for (const auto& from : callers) {
        auto r = s.invoke(c.command, {{"url", "https://learn.norv.digital/"}}, from.window, from.origin, from.top);
        ASSERT_TRUE(r->settled()) << c.command;
        // Decides the expected text: the row's own error for the accepted page, the ACL refusal
        // for the others.
        bool ours = from.window == "main" && from.origin == "norv://localhost";
        EXPECT_EQ(r->error(), ours ? c.error : "Command " + c.command + " not allowed by ACL")
            << c.command << " from " << from.window << " " << from.origin;
      }
    }
  });
  EXPECT_TRUE(d.opened.empty());
}

// Guards the teardown order: the app's destructor must wait for a running command body before the
// handlers the body belongs to are destroyed. The app is built directly instead of through
// run_desktop, so the test chooses the moment it is destroyed.
TEST(Ownership, DestroyingTheAppWaitsForARunningBodyBeforeItsSurfaceGoes) {
  struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<bool> armed{false};
    void add(std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
  };
  auto log = std::make_shared<Log>();
  // Every copy of the slot carries one; its end shows when that copy went.
  struct Witness {
    std::shared_ptr<Log> log;
    // Logs only while armed, so copies that come and go during construction stay out of the
    // record. The log is shared, which keeps it valid for a copy that dies late.
    ~Witness() {
      if (log && log->armed) log->add("slot destroyed");
    }
  };
  std::latch release(1);
  FakeShell shell;
  DesktopEffects fx;
  fx.lifecycle = std::make_shared<Lifecycle>();
  fx.handlers.auth_status_cmd = [witness = Witness{log}, release = &release]() -> Answer {
    // Only locals from here on: the capture itself is what the test watches.
    auto own_log = witness.log;
    // Copied before blocking, so the body does not read its captures again after the wait, even if
    // they had been destroyed in the meantime.
    auto* own_release = release;
    own_log->add("body started");
    own_release->wait();
    own_log->add("body finished");
    return ordered_json(nullptr);
  };
  auto app = std::make_shared<DesktopApp>(shell, fx, Strings{});
  // Set by hand because the road, which normally builds the context, is not run here.
  app->context() = context::build_app_context({});
  log->armed = true;

  auto result = std::make_shared<shell::InvokeResult>();
  auto reply = shell::Reply::make_text([result](bool ok, std::string p) { result->settle(ok, std::move(p)); });
  // The body blocks on the latch, so this call has to return while the body runs elsewhere;
  // otherwise the polling below would never be reached.
  app->on_invoke({"main", "norv://localhost", true, "auth_status_cmd", nlohmann::json::object()}, reply);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  auto started = [&] {
    std::lock_guard lock(log->mutex);
    return !log->lines.empty();
  };
  while (!started() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started());

  // The body is let go only once the app is being destroyed.
  std::thread releaser([&] {
    // Gives app.reset() on the test's thread time to begin while the body is still blocked.
    std::this_thread::sleep_for(50ms);
    release.count_down();
  });
  // Expected to block until the releaser lets the body finish. If it returned early, "slot
  // destroyed" could be logged between the two body lines and displace "body finished" from index
  // 1.
  app.reset();
  releaser.join();
  ASSERT_TRUE(result->wait());
  EXPECT_EQ(result->payload(), "null");
  // Declared last, so it is released before fx is destroyed. The copy of the handler in fx logs
  // from its destructor and needs this mutex.
  std::lock_guard lock(log->mutex);
  ASSERT_GE(log->lines.size(), 2u);
  EXPECT_EQ(log->lines[0], "body started");
  EXPECT_EQ(log->lines[1], "body finished");
}

// The handler reports through the event sink while it works. The events must reach the shell in
// order, and without a shell call from another thread.
TEST(Bridge, InstallProgressReachesThePageOnTheMainThread) {
  Desktop d;
  d.fx.handlers.install_cmd = [](const EventSink& events, const std::string& slug, bool) -> Answer {
    for (int i = 1; i <= 3; ++i) {
      events("install-progress", {{"slug", slug}, {"phase", "download"}, {"done", i}, {"total", 3}});
    }
    return ordered_json{{"slug", slug}};
  };
  d.run({}, [&](FakeShell& s) {
    auto r = s.invoke("install_cmd", {{"slug", "tavro"}, {"overwrite", false}});
    // Pumps the main thread's queue until both conditions hold, since a settled reply alone does
    // not prove that the three events have arrived.
    ASSERT_TRUE(s.drain_until([&] { return r->settled() && s.events.size() == 3; }));
    EXPECT_EQ(r->payload(), R"({"slug":"tavro"})");
  });
  ASSERT_EQ(d.shell.events.size(), 3u);
  EXPECT_EQ(d.shell.events[2].name, "install-progress");
  // The loop counts from 1, so the third event, at index 2, carries done = 3 of 3.
  EXPECT_EQ(d.shell.events[2].payload["done"], 3);
  EXPECT_EQ(d.shell.off_thread_calls(), 0u);
}

// Samples a few pixels instead of comparing a whole picture, so small drawing changes pass while a
// lost corner, ground or star does not.
TEST(ProductMark, IsADarkSquareWithAGoldStarAndClearCorners) {
  auto px = product_mark_rgba(44);
  ASSERT_EQ(px.size(), 44u * 44 * 4);
  // Rows are stored top to bottom with four bytes a pixel and alpha at index 3. The centre (22,
  // 22) starts at byte (22 * 44 + 22) * 4 = 3960.
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * 44 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);    // rounded corner
  EXPECT_EQ(at(43, 43)[3], 0);
  EXPECT_EQ(at(22, 3)[3], 255); // inside the square
  const uint8_t* centre = at(22, 22);
  EXPECT_GT(centre[0], 200);  // bright gold-white
  EXPECT_GT(centre[1], 150);
  const uint8_t* edge = at(3, 22);
  EXPECT_LT(edge[0], 60);  // dark ground
}

}  // namespace
}  // namespace norv::core
