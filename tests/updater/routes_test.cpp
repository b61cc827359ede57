/*
 * Drives the updater's private address scheme and its windows against a fake host. A request is
 * first judged by window label, method and host, and then goes to a page or an /api/ route, which
 * may change the kit and answers with JSON. The tests check the answer together with what happened
 * behind it: preferences saved, calls made to the host, lines logged. Some replace a service or
 * hold back a callback to see the state midway. The last tests cover where menu items go, the
 * settings window, and which addresses and theme names count.
 */
#include <gtest/gtest.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "updater/ui/pages.hpp"
#include "updater/ui/routes.hpp"
#include "updater/ui/windows.hpp"

namespace norv::updater {
namespace {

using test::KitFixture;

// The default label is one of the updater's own windows, so tests of the routes get past the
// window check. The target follows the host directly, and an empty one asks for the bare host.
KitResponse get(KitFixture& f, const std::string& target, const std::string& label = "norv-settings",
                const std::string& method = "GET") {
  return handle_kit_request(f.kit, KitRequest{label, method, "norvkit://localhost" + target});
}

TEST(KitScheme, OnlyTheUpdatersWindowsOnlyGetOnlyLocalhost) {
  // Only a foreign window is logged, with the path but not its query; a wrong method or host is
  // refused silently. The host must be exactly "localhost" in small letters, or be absent as in
  // "norvkit:/api/state".
  struct Case {
    const char* name;
    KitRequest request;
    int status;
    std::string err;
  } cases[] = {
      {"main window", {"main", "GET", "norvkit://localhost/api/state?x=1"}, 403,
       "[norv-updater] refused /api/state from webview 'main' — the kit scheme is only for its own windows\n"},
      {"unknown webview", {"", "GET", "norvkit://localhost/"}, 403,
       "[norv-updater] refused / from webview '' — the kit scheme is only for its own windows\n"},
      {"POST", {"norv-settings", "POST", "norvkit://localhost/api/state"}, 403, ""},
      {"other host", {"norv-progress", "GET", "norvkit://evil.example/api/state"}, 403, ""},
      {"host in capitals", {"norv-progress", "GET", "norvkit://LOCALHOST/api/state"}, 403, ""},
      {"no host", {"norv-progress", "GET", "norvkit:/api/state"}, 200, ""},
      {"progress window", {"norv-progress", "GET", "norvkit://localhost/api/state"}, 200, ""},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case keeps the log to this one request.
    KitFixture f;
    auto r = handle_kit_request(f.kit, c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "forbidden") << c.name;
      EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.name;
    }
    EXPECT_EQ(f.err.text(), c.err) << c.name;
  }
}

TEST(KitScheme, PagesAndUnknownPaths) {
  KitFixture f;
  // Everything is denied first and then opened by need: inline script and style, and connections
  // back to the kit scheme. Loading from elsewhere, framing and form posts stay shut.
  const std::string policy =
      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self' norvkit:; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  // The bare host, "/" and the named page all give the settings page, and a query does not change
  // which page is served.
  for (const char* path : {"", "/", "/settings.html", "/settings.html?tab=1"}) {
    auto r = get(f, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, *kit_page("settings.html")) << path;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Content-Security-Policy"), policy);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
  EXPECT_EQ(get(f, "/progress.html").body, *kit_page("progress.html"));
  // Paths must match exactly, including letter case and the lack of a final slash.
  for (const char* path : {"/Settings.html", "/api/State", "/api/", "/index.html", "/settings.html/"}) {
    auto r = get(f, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "not found");
    EXPECT_TRUE(r.headers.empty());
  }
  // The pages insert outside text as plain text only.
  for (const char* page : {"settings.html", "progress.html"}) {
    // The pages are searched as plain text, so even a comment in them that mentions one of these
    // names would fail the test.
    std::string_view text = *kit_page(page);
    EXPECT_EQ(text.find("innerHTML"), std::string_view::npos) << page;
    EXPECT_EQ(text.find("insertAdjacentHTML"), std::string_view::npos) << page;
    EXPECT_EQ(text.find("document.write"), std::string_view::npos) << page;
  }
}

TEST(KitScheme, StateIsCompactSortedCamelCase) {
  KitFixture f;
  f.kit->prefs.lastChecked = -5;
  f.kit->prefs.pendingVersion = "0.12.0";
  f.kit->status = UpdateStatus{"downloading", "Downloading…", "0.12.0", 10, 20};
  auto r = get(f, "/api/state");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // The body is compared character by character: keys sorted at every level, no spaces, and null
  // for optional fields that are unset.
  EXPECT_EQ(r.body,
            R"({"appName":"Norv Suite","build":"x86_64 · release","endpoint":"https://storage.example/latest.json",)"
            R"("identifier":"digital.norv.suite","prefs":{"appearance":"system","autoCheck":true,"lastChecked":-5,)"
            R"("launchAtLogin":false,"pendingVersion":"0.12.0","snoozedUntil":null,"snoozedVersion":null},)"
            R"("showSignOut":false,"status":{"downloaded":10,"message":"Downloading…","phase":"downloading","total":20,)"
            R"("version":"0.12.0"},"version":"0.11.7"})");
  // An empty endpoint list must still give the page a text to show.
  f.kit->app.endpoints.clear();
  EXPECT_NE(get(f, "/api/state").body.find(R"x("endpoint":"(none configured)")x"), std::string::npos);
}

TEST(KitScheme, SetPreference) {
  // Only "true" and "1" count as true, so "yes" and "TRUE" switch autoCheck off. The last of two
  // values wins, and names are decoded first: "%61utoCheck" is autoCheck. An unknown appearance is
  // stored as system and applied. launchAtLogin leaves the preferences as they were but still
  // writes the file, while a key that cannot be set, such as snoozedUntil, writes nothing.
  struct Case {
    const char* query;
    std::function<void(Prefs&)> expect;
    std::vector<std::string> themes;  // theme calls
    bool saved;
  } cases[] = {
      {"key=autoCheck&value=false", [](Prefs& p) { p.autoCheck = false; }, {}, true},
      {"key=autoCheck&value=1", [](Prefs&) {}, {}, true},
      {"key=autoCheck&value=yes", [](Prefs& p) { p.autoCheck = false; }, {}, true},
      {"key=autoCheck&value=TRUE", [](Prefs& p) { p.autoCheck = false; }, {}, true},
      {"key=autoCheck&value=True", [](Prefs& p) { p.autoCheck = false; }, {}, true},
      {"key=autoCheck&value=true&value=false", [](Prefs& p) { p.autoCheck = false; }, {}, true},
      {"key=%61utoCheck&value=false", [](Prefs& p) { p.autoCheck = false; }, {}, true},
      {"key=appearance&value=dark", [](Prefs& p) { p.appearance = "dark"; }, {"default-theme dark", "theme main dark"}, true},
      {"key=appearance&value=light", [](Prefs& p) { p.appearance = "light"; }, {"default-theme light", "theme main light"}, true},
      {"key=appearance&value=Dark", [](Prefs&) {}, {"default-theme system", "theme main system"}, true},
      {"key=appearance&value=sepia", [](Prefs&) {}, {"default-theme system", "theme main system"}, true},
      {"key=launchAtLogin&value=true", [](Prefs&) {}, {}, true},
      {"key=snoozedUntil&value=5", [](Prefs&) {}, {}, false},
      {"key=&value=true", [](Prefs&) {}, {}, false},
      {"value=true", [](Prefs&) {}, {}, false},
      {"", [](Prefs&) {}, {}, false},
  };
  for (const auto& c : cases) {
    KitFixture f;
    f.kit->prefs.appearance = "system";
    auto r = get(f, std::string("/api/set?") + c.query);
    Prefs expected;
    c.expect(expected);
    EXPECT_EQ(f.prefs(), expected) << c.query;
    EXPECT_EQ(f.host->calls_snapshot(), c.themes) << c.query;
    // Nothing writes the file beforehand, so its presence alone tells whether the route saved.
    EXPECT_EQ(std::filesystem::exists(f.kit->prefs_path), c.saved) << c.query;
    if (c.saved) EXPECT_EQ(norv::test::read_text(f.kit->prefs_path), prefs_file_text(expected)) << c.query;
    // The answer is the state after the change.
    KitFixture g;
    // A second kit given the expected preferences produces the expected answer. The two kits may
    // keep their files in different folders, because the state holds no path.
    g.kit->prefs = expected;
    EXPECT_EQ(r.body, ui_state_json(*g.kit)) << c.query;
  }
}

// The decoding of each name and value is query_decode's (tests/base/percent_test.cpp).
TEST(KitScheme, QueryParsing) {
  // The text is cut at "&" and then at the first "=" before anything is decoded. So "c=x=y" gives
  // "x=y", "%26k=%3Dv" gives the name "&k" with the value "=v", the gap in "&&" is skipped, and
  // the later "a" replaces the earlier.
  auto q = parse_query("a=1&&b&c=x=y&a=2&%26k=%3Dv");
  EXPECT_EQ(q, (std::map<std::string, std::string>{{"a", "2"}, {"b", ""}, {"c", "x=y"}, {"&k", "=v"}}));
}

TEST(KitScheme, CheckLogsCopySignOutClose) {
  const std::string clear_script = "eval main try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}";
  {
    KitFixture f;
    auto r = get(f, "/api/check");
    EXPECT_EQ(f.facility->checks, 1);
    EXPECT_EQ(f.dialogs->titles(), std::vector<std::string>{});  // user-initiated, not announced
    EXPECT_EQ(r.body, ui_state_json(*f.kit));
    // With a check marked as running, a second request must not start another, so the count stays
    // at 1.
    f.kit->checking = true;
    get(f, "/api/check");
    EXPECT_EQ(f.facility->checks, 1);
  }
  {
    // The answer already says "checking" while the check has not begun, so
    // the page polls until the outcome.
    KitFixture f;
    std::function<void()> later;
    // Keeps the work instead of running it, which freezes the moment between the answer and the
    // start of the check.
    f.kit->services.spawn = [&](std::function<void()> work) { later = std::move(work); };
    auto r = nlohmann::json::parse(get(f, "/api/check").body);
    EXPECT_EQ(r["status"]["phase"], "checking");
    EXPECT_EQ(r["status"]["message"], "Checking for updates…");
    ASSERT_TRUE(later);
    later();
    EXPECT_EQ(f.status().phase, "current");
  }
  {
    KitFixture f;
    std::vector<std::filesystem::path> opened;
    f.kit->services.logs_folder = f.dir / "local/digital.norv.suite/logs";
    f.kit->services.open_folder = [&](const std::filesystem::path& p) { opened.push_back(p); };
    EXPECT_EQ(get(f, "/api/logs").body, R"({"ok":true})");
    // The route creates the logs folder before opening it; nothing in the test made it.
    EXPECT_TRUE(std::filesystem::is_directory(*f.kit->services.logs_folder));
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{*f.kit->services.logs_folder});

    f.kit->prefs.lastChecked = -12;
    auto copy = get(f, "/api/copy");
    auto j = nlohmann::json::parse(copy.body);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["copied"], true);
    // The route puts the text on the clipboard itself.
    EXPECT_EQ(f.host->clipboard, std::vector<std::string>{j["text"].get<std::string>()});
    EXPECT_EQ(j["text"], "Norv Suite 0.11.7\nidentifier: digital.norv.suite\nbuild: x86_64 · release\n"
                         "update endpoint: https://storage.example/latest.json\nauto-check: true\nlast checked: -12\n"
                         "pending update: none\nprefs: " + f.kit->prefs_path.string() + "\nlogs: " +
                         f.kit->services.logs_folder->string() + "\nos: windows x86_64");
    // Without a logs folder the copied text says "unavailable", and /api/logs still answers ok.
    f.kit->services.logs_folder.reset();
    f.kit->prefs.lastChecked.reset();
    f.kit->prefs.pendingVersion = "1.0.0";
    std::string text = nlohmann::json::parse(get(f, "/api/copy").body)["text"];
    EXPECT_NE(text.find("last checked: never\npending update: 1.0.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("logs: unavailable\n"), std::string::npos) << text;
    EXPECT_EQ(get(f, "/api/logs").body, R"({"ok":true})");
    f.kit->services.host.reset();  // no clipboard to put it on: not said to be copied
    EXPECT_EQ(nlohmann::json::parse(get(f, "/api/copy").body)["copied"], false);
  }
  {
    KitFixture f;
    f.host->windows = {"main", "norv-settings", "norv-progress"};
    EXPECT_EQ(get(f, "/api/signout").body, R"({"ok":true})");
    // Only main is cleared, reloaded and focused, though two updater windows are open as well. The
    // script goes first, while the page it has to run in is still loaded.
    EXPECT_EQ(f.host->calls_snapshot(), (std::vector<std::string>{clear_script, "clear main", "eval main location.reload()", "focus main"}));
    // The page loads again only once the clear has finished; a failed clear
    // is told then, and the page still loads again.
    for (bool failing : {false, true}) {
      // The log of errors is not emptied between rounds, so the round without a failure has to
      // come first: the line from the failing round would otherwise still be there. The calls are
      // emptied, so each round compares its own.
      f.host->calls.clear();
      f.host->hold_clear = true;
      if (failing) f.host->clear_error = "the store is locked";
      get(f, "/api/signout");
      // While the clear is held, the route has returned but the reload must not have happened; a
      // page loaded now could still find the old data.
      EXPECT_EQ(f.host->calls_snapshot(), (std::vector<std::string>{clear_script, "clear main"}));
      ASSERT_TRUE(f.host->pending_clear);
      // Taken out first: the held answer holds the route, which holds the host.
      auto finish = std::exchange(f.host->pending_clear, nullptr);
      finish({});
      EXPECT_EQ(f.host->calls_snapshot(), (std::vector<std::string>{clear_script, "clear main", "eval main location.reload()", "focus main"}));
      EXPECT_EQ(f.err.text().find("[norv-updater] clear browsing data failed: the store is locked\n") != std::string::npos,
                failing);
    }
    f.host->hold_clear = false;
    f.host->clear_error.reset();
    f.host->calls.clear();
    get(f, "/api/close?window=main");
    get(f, "/api/close?window=elsewhere");
    // Neither the application's own window nor an unknown label may be closed through this route.
    EXPECT_TRUE(f.host->calls_snapshot().empty());
    EXPECT_EQ(get(f, "/api/close?window=norv-progress").body, R"({"ok":true})");
    EXPECT_EQ(f.host->calls_snapshot(), std::vector<std::string>{"close norv-progress"});
    f.host->windows = {"norv-settings"};
    f.host->calls.clear();
    EXPECT_EQ(get(f, "/api/signout").body, R"({"ok":true})");  // no main: nothing to clear
    EXPECT_TRUE(f.host->calls_snapshot().empty());
  }
}

TEST(UpdaterWindows, MenuPlacement) {
  using K = MenuEntry::Kind;
  // Reduces a menu to one word per entry: "-" for a separator, the id if there is one, and
  // otherwise the text.
  auto ids = [](const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.kind == K::separator ? "-" : e.id.empty() ? e.text : e.id);
    return out;
  };
  MenuEntry app_sub{K::submenu, "", "App", "", {{K::item, "about", "About", "", {}}, {K::item, "quit", "Quit", "", {}}}};
  auto placed = menu_with_updater_items({app_sub, {K::submenu, "", "Edit", "", {}}}, "Norv Suite");
  ASSERT_EQ(placed.size(), 2u);
  // The items go into the first submenu, right after its first entry and behind a new separator;
  // "quit" moves down and keeps its place at the end.
  EXPECT_EQ(ids(placed[0].children),
            (std::vector<std::string>{"about", "-", "norv-check-for-updates", "norv-preferences", "quit"}));
  EXPECT_EQ(placed[0].children[2].text, "Check for Updates…");
  EXPECT_EQ(placed[0].children[3].text, "Preferences…");
  EXPECT_EQ(placed[0].children[3].accelerator, "CmdOrCtrl+,");

  // With no submenu to join, whether the menu is empty or holds only a plain item, a new one named
  // after the application is added at the end. It has no separator, as nothing stands before the
  // items.
  for (auto base : {std::vector<MenuEntry>{}, std::vector<MenuEntry>{{K::item, "x", "X", "", {}}}}) {
    auto made = menu_with_updater_items(base, "Norv Suite");
    ASSERT_EQ(made.size(), base.size() + 1);
    EXPECT_EQ(made.back().kind, K::submenu);
    EXPECT_EQ(made.back().text, "Norv Suite");
    EXPECT_EQ(ids(made.back().children), (std::vector<std::string>{"norv-check-for-updates", "norv-preferences"}));
  }
}

TEST(UpdaterWindows, PreferencesOpensOneSettingsWindowThemed) {
  KitFixture f;
  f.kit->prefs.appearance = "light";
  on_updater_menu(f.kit, preferences_item_id);
  // The second choice finds the window open and only focuses it, which is why one window is
  // created and one focus call is logged. The unknown id that follows does nothing.
  on_updater_menu(f.kit, preferences_item_id);
  on_updater_menu(f.kit, "somebody-else");
  ASSERT_EQ(f.host->created.size(), 1u);
  const auto& w = f.host->created[0];
  EXPECT_EQ(w.label, "norv-settings");
  EXPECT_EQ(w.url, "norvkit://localhost/settings.html");
  EXPECT_EQ(w.title, "Norv Suite Settings");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(720, 520));
  // The three flags are joined by "or", so a single one being set fails the check.
  EXPECT_FALSE(w.resizable || w.minimizable || w.always_on_top);
  EXPECT_EQ(w.scheme, "norvkit");
  // The theme is applied once the window exists, so the list reaches norv-settings as well as
  // main.
  EXPECT_EQ(f.host->calls_snapshot(),
            (std::vector<std::string>{"default-theme light", "theme main light", "theme norv-settings light",
                                      "focus norv-settings"}));

  KitFixture g;
  g.host->create_error = "no display";
  on_updater_menu(g.kit, preferences_item_id);
  EXPECT_EQ(g.err.text(), "[norv-updater] could not open Preferences: no display\n");
  // A text with spaces cannot be a scheme, so no window is made even though the host would now
  // allow one.
  g.kit->options.scheme = "not a scheme";
  g.host->create_error.reset();
  on_updater_menu(g.kit, preferences_item_id);
  EXPECT_TRUE(g.host->created.empty());
}

TEST(UpdaterWindows, SchemeFilterAndThemes) {
  // The scheme must match in full up to its colon: the longer "norvkitx", the shorter "norv" and
  // the capitals are all refused, while "norvkit:x" needs no slashes to pass.
  const std::pair<const char*, bool> addresses[] = {
      {"norvkit://localhost/settings.html", true}, {"norvkit:x", true},
      {"https://norv.digital/", false},            {"about:blank", false},
      {"NORVKIT://localhost/", false},             {"norvkitx://localhost/", false},
      {"norv://localhost/index.html", false},      {"", false},
  };
  for (const auto& [a, ok] : addresses) EXPECT_EQ(kit_scheme_only("norvkit", a), ok) << a;
  EXPECT_EQ(theme_of("dark"), Theme::dark);
  EXPECT_EQ(theme_of("light"), Theme::light);
  // Names match in small letters only, and anything else, even an empty text, follows the system.
  EXPECT_EQ(theme_of("Dark"), Theme::system);
  EXPECT_EQ(theme_of("system"), Theme::system);
  EXPECT_EQ(theme_of(""), Theme::system);
}

}  // namespace
}  // namespace norv::updater
