// The real GTK shell under a private Xvfb display and D-Bus session.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <atomic>
#include <regex>

#include <gtk/gtk.h>

#include "harness.hpp"
#include "support/fake_shell.hpp"
#include "platform/process.hpp"

namespace norv::test {
namespace {

using shell::Shell;

// Runs an X tool against the test display.
std::string x_tool(const std::vector<std::string>& argv) {
  // A tool that cannot start or does not succeed throws, so callers can use the returned text
  // without a check.
  auto r = platform::run_process(argv, {.timeout = 20s});
  if (!r) throw std::runtime_error(argv[0] + ": " + r.error());
  if (!r->success()) throw std::runtime_error(argv[0] + " failed: " + r->err);
  return r->out;
}

// "WxH+X+Y" of the top-level X window with this title.
std::optional<std::array<int, 4>> window_geometry(const std::string& title) {
  std::string tree = x_tool({"xwininfo", "-root", "-tree"});
  // The title goes into the pattern as it stands, so it must hold no regex characters. A line such
  // as "T": ("a" "A")  640x480+480+360 gives 640, 480, 480 and 360; an offset may be negative, as
  // in +-5.
  std::regex line("\"" + title + "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  std::smatch m;
  if (!std::regex_search(tree, m, line)) return std::nullopt;
  return std::array<int, 4>{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// This shows the shape of the tests here: run starts the shell's loop on the test's own thread,
// calls the setup function there, and runs the last function, the driver, on another thread. The
// driver reaches the shell through on_main and learns what happened from log_.
TEST_F(ShellTest, PageFromTheAppSchemeLoadsWithTheBridgeAndItsPolicy) {
  auto s = make_shell();
  json loaded;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        loaded = wait_loaded("main");
        // The page's own report and the shell's page-load notice are separate log entries, so each
        // is waited for.
        auto load = log_.wait("page-load");
        ASSERT_TRUE(load);
        EXPECT_EQ((*load)["url"], "norv://localhost/index.html");
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(loaded["value"]["origin"], "norv://localhost") << log_.dump();
  EXPECT_EQ(loaded["value"]["bridge"], "object");
  // The inline script was kept out by the policy header.
  EXPECT_EQ(loaded["value"]["title"], "Norv shell test");
  EXPECT_EQ(loaded["window"], "main");
}

std::string call_script(const std::string& name, const std::string& cmd, const json& args) {
  // dump writes the two names as quoted and escaped literals and the args as a literal value, so
  // the result is a valid script whatever characters they hold.
  return "call(" + json(name).dump() + ", " + json(cmd).dump() + ", " + args.dump() + ")";
}

TEST_F(ShellTest, WindowOfTheConfiguredSizeAppearsCentredWithItsMinimumSize) {
  auto s = make_shell();
  auto config = window("main", "index.html", 640, 480);
  config.title = "Norv size probe";
  config.min_width = 393;
  config.min_height = 300;
  config.background = shell::Rgba{12, 15, 23, 255};
  std::optional<std::array<int, 4>> geometry;
  std::string hints;
  std::string pixel;
  int code = run(
      *s, [&]() -> Status { return s->create_window(config); },
      [&] {
        wait_loaded("main");
        ASSERT_TRUE(log_.wait("page-load"));
        geometry = window_geometry("Norv size probe");
        // The picture tools are optional. Without them pixel stays empty and the colour check at
        // the end is skipped.
        if (!find_program("import").empty() && !find_program("convert").empty()) {
          // The page painted: its own background, not the webview's, fills the window.
          auto shot = (dir_ / "screen.png").string();
          // Painting can come later than the load notice, so up to 50 shots are taken 100 ms apart
          // until the page's colour shows.
          for (int i = 0; i < 50 && pixel.find("#1B3A5C") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
            x_tool({"import", "-window", "root", shot});
            // The window covers x 480 to 1119 and y 360 to 839 of the screen, so the one pixel
            // cropped at 800,800 lies inside it, near the bottom edge. The txt: output prints that
            // pixel's colour as text.
            pixel = x_tool({"convert", shot, "-crop", "1x1+800+800", "-depth", "8", "txt:-"});
          }
        }
        std::string tree = x_tool({"xwininfo", "-root", "-tree"});
        std::smatch m;
        // xprop needs the window's id, which stands before the title in the tree. The minimum size
        // is a hint for the window manager, so it is read from the property and not from the
        // geometry.
        if (std::regex_search(tree, m, std::regex("(0x[0-9a-f]+) \"Norv size probe\""))) {
          hints = x_tool({"xprop", "-id", m[1], "WM_NORMAL_HINTS"});
        }
      });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(geometry) << x_tool({"xwininfo", "-root", "-tree"});
  EXPECT_EQ((*geometry)[0], 640);
  EXPECT_EQ((*geometry)[1], 480);
  // Centred on the 1600 x 1200 screen.
  EXPECT_EQ((*geometry)[2], (1600 - 640) / 2);
  EXPECT_EQ((*geometry)[3], (1200 - 480) / 2);
  EXPECT_NE(hints.find("minimum size: 393 by 300"), std::string::npos) << hints;
  if (!pixel.empty()) {
    EXPECT_NE(pixel.find("#1B3A5C"), std::string::npos) << pixel;
  }
}

TEST_F(ShellTest, HiddenWindowIsShownAndMissingWindowsAreErrors) {
  auto s = make_shell();
  auto hidden = window("main");
  hidden.title = "Norv hidden probe";
  hidden.visible = false;
  std::optional<std::array<int, 4>> before;
  std::string after;
  std::vector<std::string> errors;
  int code = run(
      *s, [&]() -> Status { return s->create_window(hidden); },
      [&] {
        wait_loaded("main");
        // Taken before show_window, since afterwards the window would be in the tree.
        before = window_geometry("Norv hidden probe");
        ASSERT_TRUE(on_main(*s, [&] { return s->show_window("main"); }));
        ASSERT_TRUE(on_main(*s, [&] { return s->unminimize_window("main"); }));
        ASSERT_TRUE(on_main(*s, [&] { return s->activate_window("main"); }));
        // Mapping a window is asynchronous, so the state is polled for up to 50 rounds.
        // run_process is called directly because x_tool would throw if xwininfo failed while the
        // window is not there yet.
        for (int i = 0; i < 50 && after.find("IsViewable") == std::string::npos; ++i) {
          std::this_thread::sleep_for(50ms);
          auto r = platform::run_process({"xwininfo", "-name", "Norv hidden probe"});
          if (r) after = r->out;
        }
        on_main(*s, [&] {
          // The list is evaluated from left to right, so the errors arrive in the order the
          // expectation names them. The last entry asks for a label already in use.
          for (const Status& st : {s->show_window("nope"), s->unminimize_window("nope"), s->activate_window("nope"),
                                   s->close_window("nope"), s->create_window(window("main"))}) {
            errors.push_back(st ? "ok" : st.error());
          }
          return 0;
        });
      });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(before) << "a hidden window has no X window yet";
  EXPECT_NE(after.find("Map State: IsViewable"), std::string::npos) << after;
  const std::string missing = "no window labelled \"nope\"";
  EXPECT_EQ(errors, (std::vector<std::string>{missing, missing, missing, missing,
                                              "a window labelled \"main\" already exists"}));
}

TEST_F(ShellTest, BridgeCallsSettleWithTheAnswerOrTheErrorText) {
  struct Case {
    std::string name, cmd;
    json args;
    json expected;  // {ok, value} or {ok, error}
    bool reaches_handler;
  };
  // The text mixes what could break out of a script or a string: both quotes, a backslash, a
  // closing script tag, U+2028, a character outside the 16-bit range and template marks. It must
  // come back unchanged.
  const json tricky = {{"text", "quote ' \" back \\ </script> \u2028 \xF0\x9F\x98\x80 ${x} `y`"},
                       {"n", 1.5},
                       {"list", {1, nullptr, true}}};
  // The pad of the last case is 1 MiB by itself, so with the rest of the call around it the call
  // is over the limit.
  const std::vector<Case> cases = {
      {"immediate", "echo", tricky, {{"ok", true}, {"value", tricky}}, true},
      {"from another thread", "later", {{"k", 1}}, {{"ok", true}, {"value", {{"late", {{"k", 1}}}}}}, true},
      {"failing", "fail", {{"text", "no disk"}}, {{"ok", false}, {"error", "it failed: no disk"}}, true},
      {"unknown", "nope", json::object(), {{"ok", false}, {"error", "Command nope not found"}}, true},
      {"not an object", "echo", json::array({1, 2}),
       {{"ok", false}, {"error", "invalid args for command echo: expected an object"}}, false},
      {"larger than a call may be", "echo", {{"pad", std::string(1u << 20, 'a')}},
       {{"ok", false}, {"error", "invalid args for command echo: the call is larger than 1 MiB"}}, false},
  };
  auto s = make_shell();
  std::map<std::string, json> got;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        for (const auto& c : cases) {
          ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", call_script(c.name, c.cmd, c.args)); }));
          // Each case reports under its own name and is waited for before the next starts, which
          // fixes the order of the invoke entries compared at the end.
          auto r = log_.wait("report:" + c.name);
          ASSERT_TRUE(r) << c.name << "\n" << log_.dump();
          got[c.name] = (*r)["value"];
        }
      });
  EXPECT_EQ(code, 0);
  for (const auto& c : cases) EXPECT_EQ(got[c.name], c.expected) << c.name;
  auto invokes = log_.all("invoke");
  std::vector<std::string> commands;
  for (const auto& i : invokes) {
    commands.push_back(i["command"]);
    EXPECT_EQ(i["window"], "main");
    EXPECT_EQ(i["origin"], "norv://localhost");
    EXPECT_EQ(i["top"], true);
  }
  // The array args and the oversized call are absent here: they were answered with an error before
  // the handler saw them.
  EXPECT_EQ(commands, (std::vector<std::string>{"echo", "later", "fail", "nope"}));
}

// Both pages number their calls from the same start, so an answer matched by number alone would
// settle the wrong promise. The test leaves one call open across a reload and answers it
// afterwards.
TEST_F(ShellTest, AnswerForAnEarlierPageNeverReachesTheReloadedOne) {
  auto s = make_shell();
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", call_script("old", "hold", {{"key", "old"}})); }));
        // The reload must not start before the handler holds the old call, or there would be no
        // late answer to send.
        ASSERT_TRUE(log_.wait_for("invoke", [](const json& j) { return j["args"]["key"] == "old"; }));
        // The log already holds the first page's load. Waiting from this mark on makes wait_loaded
        // see the reloaded page.
        size_t mark = log_.size();
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", "location.reload()"); }));
        wait_loaded("main", mark);
        // The new page's first call has the same number as the old one had.
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", call_script("new", "hold", {{"key", "new"}})); }));
        ASSERT_TRUE(log_.wait_for("invoke", [](const json& j) { return j["args"]["key"] == "new"; }));
        std::lock_guard lock(held_mutex_);
        // The stale answer goes first. Were it delivered, it would settle the new page's call and
        // the report would carry "stale" instead of "fresh".
        held_.at("old").resolve("stale");
        held_.at("new").resolve("fresh");
        ASSERT_TRUE(log_.wait("report:new")) << log_.dump();
      });
  EXPECT_EQ(code, 0);
  auto news = log_.all("report:new");
  ASSERT_EQ(news.size(), 1u) << log_.dump();
  EXPECT_EQ(news[0]["value"], (json{{"ok", true}, {"value", "fresh"}}));
}

// The two windows fail for different reasons: "main" has the right label but shows a foreign page,
// while "other" shows our page under a label that may not call. Both get the same error text.
TEST_F(ShellTest, CallsFromAnotherOriginOrAnotherWindowAreRefused) {
  auto s = make_shell();
  std::map<std::string, json> got;
  int code = run(
      *s,
      [&]() -> Status {
        // "main" shows a page of another origin; "other" shows ours.
        if (auto made = s->create_window(window("main", std::string(foreign_scheme) + "://localhost/index.html"));
            !made) {
          // A failed first window ends the setup with its error, and the second is not tried.
          return made;
        }
        return s->create_window(window("other"));
      },
      [&] {
        for (const std::string label : {"main", "other"}) {
          wait_loaded(label);
          ASSERT_TRUE(on_main(*s, [&] { return s->eval_script(label, call_script(label, "echo", {{"a", 1}})); }));
          auto r = log_.wait("report:" + label);
          ASSERT_TRUE(r) << log_.dump();
          got[label] = (*r)["value"];
        }
      });
  EXPECT_EQ(code, 0);
  for (const std::string label : {"main", "other"}) {
    EXPECT_EQ(got[label], (json{{"ok", false}, {"error", "Command echo not allowed by ACL"}})) << label;
  }
  // The reports did arrive although no invoke was logged: report does not pass through the invoke
  // handler, so a page that may not call commands can still tell the test its result.
  EXPECT_TRUE(log_.all("invoke").empty()) << log_.dump();
}

TEST_F(ShellTest, FrameOfAnotherOriginCannotReachTheBridge) {
  auto s = make_shell();
  json frame;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", "addFrame()"); }));
        auto r = log_.wait("report:iframe");
        ASSERT_TRUE(r) << log_.dump();
        // The frame's report carries its findings as JSON text inside the value, so that text is
        // parsed once more.
        frame = json::parse((*r)["value"].get<std::string>());
        // A call of the top frame made afterwards still gets through.
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", call_script("after", "echo", {{"b", 2}})); }));
        ASSERT_TRUE(log_.wait("report:after"));
      });
  EXPECT_EQ(code, 0);
  // "null" is the text browsers give for an opaque origin, one that equals no other origin.
  EXPECT_EQ(frame["origin"], "null");
  EXPECT_EQ(frame["bridge"], "undefined");
  EXPECT_EQ(frame["parent"], "blocked");
  EXPECT_EQ(frame["handler"], "blocked");
  for (const auto& i : log_.all("invoke")) EXPECT_NE(i["command"], "secret") << i.dump();
  // The one logged call is the top frame's "echo", made after the frame had reported. It also
  // shows that the frame's attempts did not put the bridge out of order.
  EXPECT_EQ(log_.all("invoke").size(), 1u);
}

TEST_F(ShellTest, EventsReachListenersAndScriptsRun) {
  auto s = make_shell();
  // The note holds a closing script tag, both quotes and U+2028, so an event carried into the page
  // without escaping would arrive damaged or not at all.
  const json payload = {{"slug", "brenic"}, {"phase", "download"}, {"note", "</script>'\"\u2028"}};
  json event, evaluated;
  Status to_missing_window, eval_missing_window;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        ASSERT_TRUE(on_main(*s, [&] { return s->emit("ping", payload); }));
        auto r = log_.wait("report:event");
        ASSERT_TRUE(r) << log_.dump();
        event = (*r)["value"];
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", "report('evaluated', 6 * 7)"); }));
        auto e = log_.wait("report:evaluated");
        ASSERT_TRUE(e);
        evaluated = (*e)["value"];
        // With a third argument emit goes to the one window of that label, and a label nobody has
        // is an error. The earlier call names no window.
        to_missing_window = on_main(*s, [&] { return s->emit("ping", payload, "nope"); });
        eval_missing_window = on_main(*s, [&] { return s->eval_script("nope", "1"); });
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(event, (json{{"event", "ping"}, {"payload", payload}}));
  EXPECT_EQ(evaluated, 42);
  ASSERT_FALSE(to_missing_window);
  EXPECT_EQ(to_missing_window.error(), "no window labelled \"nope\"");
  ASSERT_FALSE(eval_missing_window);
  EXPECT_EQ(eval_missing_window.error(), "no window labelled \"nope\"");
}

TEST_F(ShellTest, NavigationStaysOnTheOwnOriginAndWebLinksGoToTheBrowser) {
  auto s = make_shell();
  json where;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        ASSERT_TRUE(on_main(*s, [&] {
          return s->eval_script("main",
                                "var a = document.createElement('a'); a.href = 'https://example.invalid/docs?a=1';"
                                "document.body.appendChild(a); a.click();");
        }));
        // The host is under .invalid, a name reserved never to resolve, so the test depends on no
        // network. The link must turn up as "opened" and not as a page load.
        ASSERT_TRUE(log_.wait("opened")) << log_.dump();
        ASSERT_TRUE(on_main(*s, [&] {
          return s->eval_script("main", std::string("location.href = '") + foreign_scheme + "://localhost/index.html'");
        }));
        // The refused move to the foreign scheme leaves nothing in the log to wait for, so a fixed
        // pause gives it time to take effect before the page is asked where it is.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", "report('where', location.href)"); }));
        auto r = log_.wait("report:where");
        ASSERT_TRUE(r);
        where = (*r)["value"];
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log_.all("opened"), std::vector<json>{"https://example.invalid/docs?a=1"});
  EXPECT_EQ(where, "norv://localhost/index.html");
  // A single page-load, the one from the start, shows that neither the link nor the address change
  // loaded anything in the window.
  EXPECT_EQ(log_.all("page-load").size(), 1u) << log_.dump();
}

TEST_F(ShellTest, AWindowsOwnNavigationFilterDecidesAndRefusesQuietly) {
  auto s = make_shell();
  auto config = window("main");
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  // With a filter of its own the window asks this function about each address tried below, and a
  // refused one is not handed to the browser either, as the empty "opened" list confirms at the
  // end.
  config.navigation = [&](std::string_view address) {
    {
      std::lock_guard lock(seen_mutex);
      seen.emplace_back(address);
    }
    log_.add("filter", std::string(address));
    return address.substr(0, address.find(':')) == app_scheme;
  };
  json second;
  int code = run(
      *s, [&]() -> Status { return s->create_window(config); },
      [&] {
        wait_loaded("main");
        // Each refusal is waited for, so that the next step starts after it.
        const std::pair<std::string, std::string> refused[] = {
            {"var a = document.createElement('a'); a.href = 'https://example.invalid/docs';"
             "document.body.appendChild(a); a.click();",
             "https://example.invalid/docs"},
            {std::string("location.href = '") + foreign_scheme + "://localhost/index.html'",
             std::string(foreign_scheme) + "://localhost/index.html"},
            {"location.href = 'about:blank'", "about:blank"},
        };
        for (const auto& [script, address] : refused) {
          // The mark is taken before the script runs, so a filter entry left by an earlier step
          // cannot satisfy this wait.
          size_t from = log_.size();
          ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", script); }));
          EXPECT_TRUE(log_.wait_for("filter", [&](const json& j) { return j == address; }, 10s, from))
              << address << "\n" << log_.dump();
        }
        size_t from = log_.size();
        // The relative address resolves against the page still shown. It would not lead to our own
        // index.html had one of the refused moves gone through.
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", "location.href = 'index.html?second'"); }));
        second = wait_loaded("main", from);
        EXPECT_TRUE(log_.wait_for("page-load", [](const json& j) { return j["url"] == "norv://localhost/index.html?second"; }));
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(second["value"]["href"], "norv://localhost/index.html?second");
  EXPECT_TRUE(log_.all("opened").empty()) << log_.dump();
  // Two loads are expected, the configured page and the "?second" one.
  EXPECT_EQ(log_.all("page-load").size(), 2u) << log_.dump();
  std::lock_guard lock(seen_mutex);
  ASSERT_FALSE(seen.empty());
  // The configured page itself goes through the filter.
  EXPECT_EQ(seen.front(), "norv://localhost/index.html");
}

// The X properties the window manager reads, of the window with this title.
std::string window_properties(const std::string& title) {
  std::string tree = x_tool({"xwininfo", "-root", "-tree"});
  std::smatch m;
  // The title becomes part of the pattern, so it must hold no regex characters. No match gives
  // empty text, and of several windows with one title the first in the tree is taken.
  if (!std::regex_search(tree, m, std::regex("(0x[0-9a-f]+) \"" + title + "\""))) return "";
  return x_tool({"xprop", "-id", m[1], "_NET_WM_STATE", "_MOTIF_WM_HINTS"});
}

TEST_F(ShellTest, WindowsKeepAboveOrLoseTheirMinimiseButtonAndAreFoundByLabel) {
  struct Case {
    const char* label;
    bool minimizable, on_top;
  };
  // The four cases cover both options in each combination, so one option that disturbed the other
  // would show.
  const Case cases[] = {{"plain", true, false}, {"above", true, true}, {"fixed", false, false}, {"both", false, true}};
  auto s = make_shell();
  std::map<std::string, std::string> props;
  std::map<std::string, std::string> titles;
  std::vector<bool> found;
  int code = run(
      *s,
      [&]() -> Status {
        for (const auto& c : cases) {
          auto config = window(c.label);
          config.title = std::string("Norv options ") + c.label;
          config.minimizable = c.minimizable;
          config.always_on_top = c.on_top;
          if (auto made = s->create_window(config); !made) return made;
        }
        // Two windows of one title are still told apart by label.
        auto twin = window("twin");
        twin.title = "Norv options plain";
        return s->create_window(twin);
      },
      [&] {
        for (const auto& c : cases) wait_loaded(c.label);
        for (const auto& c : cases) props[c.label] = window_properties(std::string("Norv options ") + c.label);
        // The lookups run on the main thread because the titles are read through GTK, which must
        // be used from there.
        on_main(*s, [&] {
          for (const char* label : {"plain", "above", "fixed", "both", "twin"}) {
            // native_window hands back an untyped pointer, null for an unknown label. It has to be
            // tested before the cast and the title call.
            void* w = shell::native_window(*s, label);
            found.push_back(w != nullptr);
            if (w) titles[label] = gtk_window_get_title(GTK_WINDOW(w));
          }
          found.push_back(shell::native_window(*s, "nope") != nullptr);
          // "plain" and "twin" share a title, so only different pointers show that the label
          // decides which window is found.
          found.push_back(shell::native_window(*s, "plain") != shell::native_window(*s, "twin"));
          return 0;
        });
      });
  EXPECT_EQ(code, 0);
  for (const auto& c : cases) {
    const std::string& p = props[c.label];
    EXPECT_EQ(p.find("_NET_WM_STATE_ABOVE") != std::string::npos, c.on_top) << c.label << ": " << p;
    // flags, functions, decorations, ...: with every function but minimise
    // taken away only minimise (8) is gone (all = 1 | minimise).
    std::smatch m;
    // The match must come first in the condition, since m is read after it. Bit 1 of the flags
    // says that the functions field counts, and 0x9 there is 1 | 8. If the property is missing the
    // result is false, which is right for a window that can be minimised.
    bool no_minimise = std::regex_search(p, m, std::regex("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+)")) &&
                       (std::stoul(m[1], nullptr, 16) & 1) && std::stoul(m[2], nullptr, 16) == 0x9;
    EXPECT_EQ(no_minimise, !c.minimizable) << c.label << ": " << p;
  }
  EXPECT_EQ(found, (std::vector<bool>{true, true, true, true, true, false, true}));
  EXPECT_EQ(titles["both"], "Norv options both");
  EXPECT_EQ(titles["twin"], "Norv options plain");
  shell::FakeShell fake;
  // The fake shell has no GTK window behind its labels, so the lookup must give null instead of a
  // pointer the caller would cast.
  EXPECT_EQ(shell::native_window(fake, "main"), nullptr);
}

TEST_F(ShellTest, ShortcutSentByXdotoolReachesTheHandler) {
  if (find_program("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed (apt-get install xdotool)";
  auto s = make_shell();
  Status again, garbled;
  int code = run(
      *s,
      [&]() -> Status {
        if (auto bound = s->register_shortcut("Alt+Shift+Space", [&](shell::ShortcutState state) {
              log_.add("shortcut", state == shell::ShortcutState::pressed ? "pressed" : "released");
            });
            !bound) {
          return bound;
        }
        // A second claim on the same shortcut must fail and leave the first one working, which the
        // key press below then proves.
        again = s->register_shortcut("Alt+Shift+Space", [](shell::ShortcutState) {});
        garbled = s->register_shortcut("Alt+Banana", [](shell::ShortcutState) {});
        return {};
      },
      [&] {
        // The display's first synthetic key moves the keyboard onto the
        // test device, and the new key map makes the shell take its grab
        // again; a press that lands meanwhile is lost. So one key nobody
        // holds goes first, and the shell has handled what it brought (a
        // round trip reads the notice in, the next one sees the grab made)
        // before the shortcut is pressed.
        x_tool({"xdotool", "key", "shift"});
        // Each on_main waits for its function to finish on the main thread, and gdk_display_sync
        // makes a round trip to the X server, so the two rounds follow one another strictly.
        for (int i = 0; i < 2; ++i) on_main(*s, [] { gdk_display_sync(gdk_display_get_default()); });
        x_tool({"xdotool", "key", "alt+shift+space"});
        EXPECT_TRUE(log_.wait("shortcut")) << log_.dump();
      });
  EXPECT_EQ(code, 0);
  // xdotool presses and releases the keys, yet exactly one entry, "pressed", is expected.
  EXPECT_EQ(log_.all("shortcut"), std::vector<json>{"pressed"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the shortcut \"Alt+Shift+Space\" is already registered");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error(), "could not parse the shortcut \"Alt+Banana\"");
}

TEST_F(ShellTest, ShortcutHeldByAnotherProgramIsAnError) {
  auto s = make_shell();
  // Starts as an error with a text of its own, so a driver that stops early cannot pass for a
  // refused shortcut: the text compared at the end would differ.
  Status bound = fail("not tried");
  pid_t other = -1;
  int code = run(
      *s, nullptr,
      [&] {
        auto ready = dir_ / "grabbed";
        auto started = platform::spawn_detached({SHELL_PROBE, "--grab", "Alt+Shift+Space", ready.string()});
        ASSERT_TRUE(started) << started.error();
        other = *started;
        // The file is the other program's sign that it holds the shortcut. Registering before it
        // exists would race with that program, and the shell could win.
        for (int i = 0; i < 200 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(std::filesystem::exists(ready)) << "the other program did not take the shortcut";
        bound = on_main(*s, [&] { return s->register_shortcut("Alt+Shift+Space", [](shell::ShortcutState) {}); });
      });
  // The pid stays -1 if the start failed, and kill with -1 would signal every process the user may
  // signal.
  if (other > 0) {
    ::kill(other, SIGTERM);
    // Signal 0 sends nothing and only asks whether the process exists. Waiting up to 5 s for its
    // end keeps its grab from reaching into the next test.
    for (int i = 0; i < 100 && ::kill(other, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "could not register the shortcut \"Alt+Shift+Space\"");
}

TEST_F(ShellTest, SecondStartHandsItsLinksToTheFirst) {
  auto opts = options();
  // The link stands between two options, so startup_links has to pick it out. It must also keep
  // its upper-case letters.
  opts.args = {"--background", "NorvSuite://ask/own", "--other"};
  auto s = make_shell(opts);
  std::vector<std::string> own;
  platform::ProcessResult with_links, without_links;
  int code = run(
      *s, [&]() -> Status {
        own = s->startup_links();
        return {};
      },
      [&] {
        // Both links must arrive in one deep-link entry, in order and with %20 left as it is,
        // which the comparison with a single array checks.
        auto r = platform::run_process({SHELL_PROBE, "--background", "norvsuite://ask/x", "norvsuite://ask/y?z=1%20"},
                                       {.timeout = 30s});
        ASSERT_TRUE(r) << r.error();
        with_links = *r;
        ASSERT_TRUE(log_.wait("deep-link")) << log_.dump();
        // Without a link a start does not hand over: it runs on its own.
        auto alone = platform::run_process({SHELL_PROBE, "--background"}, {.timeout = 30s});
        ASSERT_TRUE(alone) << alone.error();
        without_links = *alone;
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(own, std::vector<std::string>{"NorvSuite://ask/own"});
  // Exit code 0 with no output is the mark of a start that handed over. A probe that runs on its
  // own prints "first instance" and ends with 3.
  EXPECT_EQ(with_links.exit_code, 0) << with_links.out << with_links.err;
  EXPECT_EQ(with_links.out, "");
  EXPECT_EQ(log_.all("deep-link"),
            std::vector<json>{json::array({"norvsuite://ask/x", "norvsuite://ask/y?z=1%20"})});
  EXPECT_EQ(without_links.exit_code, 3) << without_links.err;
  EXPECT_EQ(without_links.out, "first instance\n");
}

// The relaunch into the tray: the new process starts while the old one still
// holds the name, and takes it over once the old one has ended.
TEST_F(ShellTest, StartWithoutLinksTakesOverWhenTheFirstInstanceEnds) {
  if (find_program("gdbus").empty()) GTEST_SKIP() << "gdbus is not installed (apt-get install libglib2.0-bin)";
  auto s = make_shell();
  std::thread starter;
  platform::ProcessResult taken;
  int code = run(*s, nullptr, [&] {
    // run_process blocks until the probe has ended, and the probe waits for this shell to end.
    // Called in the driver itself it would keep the shell from ending, so it gets a thread that
    // outlives the run.
    starter = std::thread([&] {
      auto r = platform::run_process({SHELL_PROBE, "--wait", "--background"}, {.timeout = 60s});
      if (r) taken = *r;
    });
    // Gives the probe time to start and meet the name while it is still held; the driver's return
    // then lets the shell end.
    std::this_thread::sleep_for(1s);
  });
  // taken is written by the starter thread, so it may be read only after this join.
  starter.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(taken.exit_code, 3) << taken.err;
  EXPECT_EQ(taken.out, "first instance\n(true,)\n") << taken.err;
}

TEST_F(ShellTest, LastWindowClosingAsksToExitWithoutCodeAndTheLoopGoesOn) {
  // Makes the test's exit handler refuse a request that carries no code. The last window's closing
  // sends such a request, so the loop survives it, while exit(7) still gets through.
  refuse_uncoded_exit_ = true;
  auto s = make_shell();
  // These three start as the opposite of what is expected, so a step that never ran shows up as a
  // failure.
  bool exists_after_close = true;
  bool post_after_end = true;
  std::vector<std::string> open_after_close{"x"};
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        ASSERT_TRUE(log_.wait("page-load"));
        ASSERT_TRUE(on_main(*s, [&] { return s->close_window("main"); }));
        ASSERT_TRUE(log_.wait("exit-request")) << log_.dump();
        // Still running: work posted now is done, and the window comes back.
        on_main(*s, [&] {
          exists_after_close = s->window_exists("main");
          open_after_close = s->open_windows();
          return 0;
        });
        // Label "main" is used a second time, so both waits below start from this mark; otherwise
        // the first window's entries would satisfy them at once.
        size_t mark = log_.size();
        ASSERT_TRUE(on_main(*s, [&] { return s->create_window(window("main")); }));
        wait_loaded("main", mark);
        ASSERT_TRUE(log_.wait("page-load", 30s, mark));
        // exit is posted because shell calls belong on the main thread, and post does not wait, so
        // the driver is free to watch the loop end.
        s->post([&] { s->exit(7); });
        ASSERT_TRUE(log_.wait_for("exit-request", [](const json& j) { return j == 7; }));
        // post returns false once the loop takes no more work. That is polled for up to 2 s, and
        // the next line records the final answer.
        for (int i = 0; i < 100 && s->post([] {}); ++i) std::this_thread::sleep_for(20ms);
        post_after_end = s->post([] {});
      });
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(exists_after_close);
  EXPECT_TRUE(open_after_close.empty());
  EXPECT_FALSE(post_after_end);
  // Only the window closed by hand is reported as destroyed; the second one goes down with the run
  // and adds no entry.
  EXPECT_EQ(log_.all("destroyed"), std::vector<json>{"main"});
  // The null is the request made when the last window closed, and 7 is the code given to exit.
  EXPECT_EQ(log_.all("exit-request"), (std::vector<json>{nullptr, 7}));
  EXPECT_EQ(log_.all("page-load").size(), 2u);
}

TEST_F(ShellTest, SetupErrorEndsTheRun) {
  auto s = make_shell();
  // Calls the shell's run directly, since no driver is needed: the setup error must end the run by
  // itself, with code 101.
  int code = s->run([]() -> Status { return fail("no tray today"); });
  EXPECT_EQ(code, 101);
}

// The tray menu is driven the way a tray host drives it: over D-Bus, through
// the menu the indicator exports.
TEST_F(ShellTest, TrayMenuItemsReachTheHandlerWithoutATrayHost) {
  if (find_program("gdbus").empty()) GTEST_SKIP() << "gdbus is not installed (apt-get install libglib2.0-bin)";
  auto s = make_shell();
  shell::TrayConfig tray;
  tray.id = "main-tray";
  tray.tooltip = "Norv Suite";
  tray.width = 44;
  tray.height = 44;
  // Four bytes per pixel make 44 x 44 x 4 = 7744 bytes, and set_tray checks that the buffer
  // matches width and height.
  tray.rgba.assign(44 * 44 * 4, 0xC0);
  tray.items = {{"tray-open", "Open Norv Suite", true}, {"tray-quit", "Quit Norv Suite", true}};
  Status made, bad;
  std::vector<std::filesystem::path> pictures;
  std::string layout;
  int code = run(
      *s,
      [&]() -> Status {
        made = s->set_tray(tray, [&](const std::string& id) { log_.add("menu", id); }, nullptr);
        auto broken = tray;
        // Cutting the buffer to 10 bytes while the size stays at 44 x 44 must be refused. The tray
        // set just before has to stay in place, since the driver goes on to use its menu.
        broken.rgba.resize(10);
        bad = s->set_tray(broken, nullptr, nullptr);
        return {};
      },
      [&] {
        // The picture file exists while the tray is up, so it is listed here, during the run;
        // afterwards the folder must be empty.
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "run")) pictures.push_back(e.path());
        // D-Bus object paths allow letters, digits and underscores, so the id "main-tray" appears
        // as main_tray.
        const std::string menu = "/org/ayatana/NotificationItem/main_tray/Menu";
        // Asks for the layout from the root item 0, to any depth (-1) and with all properties (an
        // empty list). The "--" keeps gdbus from reading -1 as an option.
        layout = x_tool({"gdbus", "call", "--session", "--dest", "digital.norv.suite", "--object-path", menu,
                         "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
        std::smatch m;
        // Takes the number of the item whose label is the quit entry. [^}]* cannot leave one
        // item's property list, so the number and the label belong to the same item.
        ASSERT_TRUE(std::regex_search(layout, m, std::regex(R"(\((\d+), \{[^}]*'label': <'Quit Norv Suite'>)")))
            << layout;
        // Sends what a tray host sends for a click: the item's number, the event name, an unused
        // value and a time of 0.
        x_tool({"gdbus", "call", "--session", "--dest", "digital.norv.suite", "--object-path", menu, "--method",
                "com.canonical.dbusmenu.Event", "--", m[1], "clicked", "<0>", "0"});
        EXPECT_TRUE(log_.wait("menu")) << log_.dump();
      });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(made) << made.error();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the tray icon needs 44 x 44 x 4 bytes of RGBA, got 10");
  EXPECT_EQ(log_.all("menu"), std::vector<json>{"tray-quit"});
  EXPECT_NE(layout.find("'Open Norv Suite'"), std::string::npos) << layout;
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].extension(), ".png");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "run")) << "the picture is removed at the end";
}

}  // namespace
}  // namespace norv::test

namespace norv::test {
namespace {

TEST_F(ShellTest, RecordsReachThePageWithTheirMembersInTheWritersOrder) {
  auto s = make_shell();
  json keys;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        // The page reports lists of keys and not the object itself, because json sorts an object's
        // members when it is parsed here and the order would be lost.
        ASSERT_TRUE(on_main(*s, [&] {
          return s->eval_script("main",
                                "window.__NORV__.invoke('ordered', {}).then(function (v) {"
                                "  report('keys', [Object.keys(v), Object.keys(v.a), v.m]); })");
        }));
        auto r = log_.wait("report:keys");
        ASSERT_TRUE(r) << log_.dump();
        keys = (*r)["value"];
      });
  EXPECT_EQ(code, 0);
  // Sorted members would read a, m, z. Getting z, a, m, and y before b one level down, shows that
  // the writer's order survived the way to the page.
  EXPECT_EQ(keys, json::parse(R"([["z","a","m"],["y","b"],"last"])"));
}

TEST_F(ShellTest, PluginCommandsAreRefusedByTheGateWithoutReachingTheHandler) {
  auto s = make_shell();
  std::map<std::string, json> got;
  const std::vector<std::string> names = {"plugin:updater|check", "plugin:deep-link|get_current",
                                          "plugin:global-shortcut|register"};
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        for (const auto& name : names) {
          // The command doubles as the report's name, so each refusal is matched to the command
          // that caused it.
          ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", call_script(name, name, json::object())); }));
          auto r = log_.wait("report:" + name);
          ASSERT_TRUE(r) << log_.dump();
          got[name] = (*r)["value"];
        }
      });
  EXPECT_EQ(code, 0);
  for (const auto& name : names) {
    EXPECT_EQ(got[name], (json{{"ok", false}, {"error", "Command " + name + " not allowed by ACL"}})) << name;
  }
  // The error text alone could have come from the handler; the empty list shows that it was not
  // asked.
  EXPECT_TRUE(log_.all("invoke").empty()) << log_.dump();
}

TEST_F(ShellTest, PageAssetsCarryTheirContentTypeHeader) {
  auto s = make_shell();
  json types;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        // Promise.all keeps the order of its inputs, however the fetches finish, so the types can
        // be compared as one list.
        ASSERT_TRUE(on_main(*s, [&] {
          return s->eval_script("main",
                                "Promise.all(['style.css', 'test.js', 'index.html'].map(function (p) {"
                                "  return fetch(p).then(function (r) { return r.headers.get('content-type'); });"
                                "})).then(function (t) { report('types', t); })");
        }));
        auto r = log_.wait("report:types");
        ASSERT_TRUE(r) << log_.dump();
        types = (*r)["value"];
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(types, json::parse(R"(["text/css","text/javascript","text/html"])"));
}

// A scheme whose handler answers from another thread, later: the page loads
// from it, and a request whose responder is dropped gets a 500.
TEST_F(ShellTest, SchemeRequestsCanBeAnsweredLaterFromAnyThread) {
  auto s = make_shell();
  // The site is copied into the handler below and from there into each answering thread, so none
  // of them relies on this local.
  auto site = test_site(log_, false);
  std::mutex threads_mutex;
  std::vector<std::thread> answering;
  std::atomic<int> answered_off_main{0};
  // The test's own thread runs the shell's loop, so its id stands for the main thread.
  const std::thread::id main_thread = std::this_thread::get_id();
  s->register_async_scheme("norvslow", [&, site](const shell::SchemeRequest& r, shell::SchemeResponder responder) {
    // Returning destroys the responder without an answer, and the page must then see status 500
    // instead of a request that hangs.
    if (r.path == "/drop") return;  // the responder goes unanswered
    std::lock_guard lock(threads_mutex);
    // The request and the responder are copied into the thread, since the handler returns long
    // before the answer is given.
    answering.emplace_back([&, site, r, responder] {
      std::this_thread::sleep_for(50ms);
      if (std::this_thread::get_id() != main_thread) ++answered_off_main;
      responder.respond(site(r));
      // A responder takes one answer. Were this second one used, the page would see 418 for
      // /style.css and not the expected 200.
      responder.respond(shell::SchemeResponse{.status = 418, .body = "second answer"});
    });
  });
  json status;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("slow", "norvslow://localhost/index.html")); },
      [&] {
        wait_loaded("slow");
        ASSERT_TRUE(on_main(*s, [&] {
          return s->eval_script("slow",
                                "Promise.all(['/drop', '/style.css'].map(function (p) {"
                                "  return fetch(p).then(function (r) { return r.status; });"
                                "})).then(function (t) { report('status', t); })");
        }));
        auto r = log_.wait("report:status");
        ASSERT_TRUE(r) << log_.dump();
        status = (*r)["value"];
      });
  {
    // The threads use locals of this test by reference, so they are joined before those go out of
    // scope.
    std::lock_guard lock(threads_mutex);
    for (auto& t : answering) t.join();
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(status, json::parse("[500, 200]"));
  EXPECT_GT(answered_off_main.load(), 0);
}

TEST_F(ShellTest, CallsFromAnotherThreadAreRefused) {
  auto s = make_shell();
  std::vector<std::string> errors;
  bool exists_seen = true;
  int code = run(
      *s, [&]() -> Status { return s->create_window(window("main")); },
      [&] {
        wait_loaded("main");
        // The driver is not the main thread.
        for (const Status& st : {s->eval_script("main", "report('off', 1)"), s->show_window("main"),
                                 s->create_window(window("other")), s->emit("ping", json::object())}) {
          errors.push_back(st ? "ok" : st.error());
        }
        // window_exists has no way to return an error, so off the main thread it answers false
        // even though the window is open.
        exists_seen = s->window_exists("main");
        // The same calls made on the main thread work.
        ASSERT_TRUE(on_main(*s, [&] { return s->eval_script("main", "report('on', 1)"); }));
        ASSERT_TRUE(log_.wait("report:on"));
      });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "eval_script must be called on the main thread", "show_window must be called on the main thread",
                        "create_window must be called on the main thread", "emit must be called on the main thread"}));
  EXPECT_FALSE(exists_seen);
  // The refused script must not run later either; the "on" report, already waited for, came from a
  // script sent after it.
  EXPECT_TRUE(log_.all("report:off").empty());
}

// A second start without links and without "--background" hands itself over
// and ends at once; the first brings its window up.
TEST_F(ShellTest, SecondPlainStartHandsOverAndEnds) {
  auto s = make_shell();
  s->set_reopen_handler([this] { log_.add("reopen"); });
  std::vector<platform::ProcessResult> starts;
  int code = run(*s, nullptr, [&] {
    // One start has no arguments, and the other has options that are neither a link nor
    // "--background". Both must hand over.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--auto-updates", "on"}}) {
      // The second round must not be satisfied by the reopen entry of the first, so the wait
      // starts from this mark.
      size_t mark = log_.size();
      std::vector<std::string> argv{SHELL_PROBE};
      argv.insert(argv.end(), args.begin(), args.end());
      auto r = platform::run_process(argv, {.timeout = 30s});
      ASSERT_TRUE(r) << r.error();
      starts.push_back(*r);
      ASSERT_TRUE(log_.wait("reopen", 30s, mark)) << log_.dump();
    }
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(starts.size(), 2u);
  for (const auto& r : starts) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The empty output tells a start that handed over from one that ran on its own, which would
    // print "first instance".
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(log_.all("reopen").size(), 2u);
  EXPECT_TRUE(log_.all("deep-link").empty());
}

}  // namespace
}  // namespace norv::test
