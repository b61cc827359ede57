/*
 * Drives run_app with fake components and checks which component runs, the exit code and the exact
 * text on both output streams. Most cases go through run(), whose lambdas log their call to a
 * string and then answer or fail with a fixed text. Tests that need special answers fill a
 * CliComponents themselves and read the captures directly. Each run() call has its own components,
 * log and captures, so cases cannot affect one another.
 */
#include "core/cli.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/stream_capture.hpp"

namespace norv::core {
namespace {

using Capture = norv::test::StreamCapture;

// An empty `called` means that no component ran, which is how help, version and refused verbs are
// told apart from real work.
struct Outcome {
  int code;
  std::string out, err, called;
};

// Every component records its call as one line, so a case can say which ran.
Outcome run(const std::vector<std::string>& args, bool failing = false) {
  // The lambdas below hold this string and `answer` by reference. That works because run_app
  // finishes before either goes out of scope.
  std::string called;
  CliComponents c;
  auto answer = [&](std::string what) -> Result<ordered_json> {
    // Logged before the failure is returned, so a failing run still shows which component was
    // chosen.
    called += what;
    if (failing) return fail("boom");
    return ordered_json{{"did", what}};
  };
  c.build_shelf = [&] { return answer("scan"); };
  // Flags become trailing words, so "install --force force" reads as the slug "--force" with the
  // force flag set.
  c.install_app_cli = [&](const std::string& s, bool f) { return answer("install " + s + (f ? " force" : "")); };
  c.update_app = [&](const std::string& s, bool r, bool d) {
    return answer("update " + s + (r ? " reinstall" : "") + (d ? " dry-run" : ""));
  };
  c.launch_app = [&](const std::string& s, bool f) -> Result<std::string> {
    called += "launch " + s + (f ? " force" : "");
    if (failing) return fail("boom");
    return std::string("/apps/" + s);
  };
  c.sign_in = [&]() -> Result<std::optional<std::string>> {
    called += "sign-in";
    if (failing) return fail("boom");
    return std::optional<std::string>("ada@example.com");
  };
  c.sign_out = [&]() -> Status {
    called += "sign-out";
    if (failing) return fail("boom");
    return {};
  };
  c.whoami = [&]() -> Result<WhoAmI> {
    called += "whoami";
    if (failing) return fail("boom");
    return WhoAmI{std::nullopt, "norv-suite", false};
  };
  // The desktop returns an exit code and no Result, so `failing` has no effect on it.
  c.run_desktop = [&](const std::vector<std::string>&) {
    called += "desktop";
    return 0;
  };
  Capture out, err;
  int code = run_app(args, c, out.get(), err.get());
  return {code, out.text(), err.text(), called};
}

const std::string usage = std::string(usage_first) + "\n" + std::string(usage_second) + "\n";

// The verbs' own order decides, not the order of the arguments: "--whoami --sign-in" runs the
// sign-in.
TEST(RunApp, ChoosesTheVerbInTableOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string called;
  };
  // A verb takes the next argument as its slug even when that looks like a flag. With "--install
  // --force" the slug is "--force" and the flag is found as well. A slug verb with nothing after
  // it does not match, so the desktop starts. When a verb is repeated, the first one counts.
  const Case cases[] = {
      {{}, "desktop"},
      {{"--scan", "-h"}, ""},
      {{"--scan", "--install", "brenic"}, "scan"},
      {{"--install"}, "desktop"},
      {{"--install", "--force"}, "install --force force"},
      {{"--force", "--install", "tavro"}, "install tavro force"},
      {{"--install", "a", "--install", "b"}, "install a"},
      {{"--dry-run", "--update", "kemto", "--reinstall"}, "update kemto reinstall dry-run"},
      {{"--update", "--launch", "dravi"}, "update --launch"},
      {{"--launch", "vossik", "--force"}, "launch vossik force"},
      {{"--launch"}, "desktop"},
      {{"--whoami", "--sign-in"}, "sign-in"},
      {{"--whoami", "--sign-out"}, "sign-out"},
      {{"--whoami"}, "whoami"},
      {{"--install", "x", "--whoami"}, "install x"},
      {{"--background"}, "desktop"},
      {{"--auto-updates", "status"}, "desktop"},
      {{"--unknown"}, "desktop"},
      {{"--check", "--scan"}, "scan"},
  };
  for (const auto& c : cases) {
    auto o = run(c.args);
    // The whole argument list labels a failure, because one case has no arguments and so no
    // args[0] to print.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(o.called, c.called) << joined;
  }
}

TEST(RunApp, HelpAndVersionPrintTheirTexts) {
  // The first element spells out its type so that the plain braced lists after it become vectors
  // too. Help wins over both version and a verb, wherever it stands.
  for (auto args : {std::vector<std::string>{"--help"}, {"-h"}, {"--version", "-h"}, {"--whoami", "--help"}}) {
    auto o = run(args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, usage);
    EXPECT_EQ(o.err, "");
  }
  auto v = run({"--scan", "--version"});
  EXPECT_EQ(v.out, "0.11.6\n");
  EXPECT_EQ(v.called, "");
}

TEST(RunApp, RefusesLibraryVerbsNamingTheFirstInArgumentOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  // The bare prefix "--sync-" already counts as such a verb, with nothing after it.
  const Case cases[] = {
      {{"--check", "--sync-push"}, "--check"},
      {{"--sync-push", "--check"}, "--sync-push"},
      {{"--sync-"}, "--sync-"},
  };
  for (const auto& c : cases) {
    auto o = run(c.args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.named + " is an Norv Library verb (save data); Norv Suite has no games\n" + usage);
    EXPECT_EQ(o.called, "");
  }
  // A verb that matches earlier takes "--check" as its slug.
  EXPECT_EQ(run({"--install", "--check"}).called, "install --check");
}

TEST(RunApp, ReportsAndFailuresUseTheVerbsLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // The report is indented by two spaces, while launch prints the bare path. A missing email claim
  // is still a success with exit code 0.
  const Case ok[] = {
      {{"--scan"}, "{\n  \"did\": \"scan\"\n}\n", ""},
      {{"--launch", "brenic"}, "/apps/brenic\n", ""},
      {{"--sign-in"}, "signed in as ada@example.com\n", ""},
      {{"--sign-out"}, "signed out\n", ""},
      {{"--whoami"}, "(no email claim) — from Keychain (client norv-suite, id_token expired; access token refreshed)\n",
       ""},
  };
  for (const auto& c : ok) {
    auto o = run(c.args);
    EXPECT_EQ(o.code, 0) << c.args[0];
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, c.err) << c.args[0];
  }
  // The session verbs keep their dashes in the failure line and the others drop them. Failures
  // leave standard output empty.
  const Case failing[] = {
      {{"--scan"}, "", "scan failed: boom\n"},
      {{"--install", "a"}, "", "install failed: boom\n"},
      {{"--update", "a"}, "", "update failed: boom\n"},
      {{"--launch", "a"}, "", "launch failed: boom\n"},
      {{"--sign-in"}, "", "--sign-in failed: boom\n"},
      {{"--sign-out"}, "", "--sign-out failed: boom\n"},
      {{"--whoami"}, "", "--whoami failed: boom\n"},
  };
  for (const auto& c : failing) {
    auto o = run(c.args, true);
    EXPECT_EQ(o.code, 1) << c.args[0];
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, c.err) << c.args[0];
  }
}

// build_shelf is left unset here. run_app has to notice that and report it, since calling an empty
// std::function throws.
TEST(RunApp, AMissingComponentIsAFailureNotAnAnswer) {
  Capture out, err;
  int code = run_app({"--scan"}, CliComponents{}, out.get(), err.get());
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "scan failed: the app shelf is not part of this build yet\n");
}


// A report made piece by piece reaches standard output as the whole
// value's pretty text would, controls escaped in every piece.
TEST(RunApp, AReportWrittenInPiecesPrintsAsTheWholeValue) {
  ordered_json doc = ordered_json::array();
  // Each text is 505 bytes, so 3000 of them exceed 1.5 million bytes, well past the 1 << 20
  // checked below. The changing letter makes a lost or swapped piece visible.
  for (int i = 0; i < 3000; ++i) doc.push_back({{"n", i}, {"text", std::string(500, 'a' + i % 26) + "\x7f\xC2\x9B\xC3\xA9"}});
  CliComponents c;
  c.build_shelf = [&]() -> Result<JsonReport> {
    // The report's lambda refers to `doc`, which must therefore outlive the writing.
    return JsonReport([&](PrettyJsonWriter& out) {
      out.begin_array();
      for (const auto& item : doc) out.value(item);
      out.end();
    });
  };
  Capture out, err;
  EXPECT_EQ(run_app({"--scan"}, c, out.get(), err.get()), 0);
  EXPECT_EQ(err.text(), "");
  const std::string want = pretty_json(doc);
  std::string escaped;
  for (size_t at = 0; at < want.size(); ++at) {
    // Builds the expected text: the byte 7F and the pair C2 9B become escapes, with an extra step
    // over the pair's second byte. The printable C3 A9 passes through unchanged.
    if (want[at] == '\x7f') escaped += "\\u007f";
    else if (want.compare(at, 2, "\xC2\x9B") == 0) escaped += "\\u009b", ++at;
    else escaped += want[at];
  }
  EXPECT_GT(escaped.size(), size_t{1} << 20);  // more than one piece
  // A plain truth check keeps a mismatch from printing two texts of over a megabyte.
  EXPECT_TRUE(out.text() == escaped);
}

TEST(RunApp, OutsideTextReachesTheTerminalWithoutControlCharacters) {
  const std::string hostile = "evil\x1b[2J\nforged line\xC2\x9B";
  // Each control character becomes one U+FFFD, so the two bytes C2 9B give a single mark. The
  // newline is replaced too, so outside text cannot start a line of its own.
  const std::string shown = "evil\uFFFD[2J\uFFFDforged line\uFFFD";
  CliComponents c;
  c.build_shelf = [&]() -> Result<ordered_json> { return ordered_json{{"name", "a\x7f" "b\xC2\x9B" "c\x1b"}}; };
  c.install_app_cli = [&](const std::string&, bool) -> Result<ordered_json> { return fail(hostile); };
  c.launch_app = [&](const std::string&, bool) -> Result<std::string> { return hostile; };
  c.sign_in = [&]() -> Result<std::optional<std::string>> { return std::optional<std::string>(hostile); };
  c.whoami = [&]() -> Result<WhoAmI> { return fail(hostile); };
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--scan"}, "{\n  \"name\": \"a\\u007fb\\u009bc\\u001b\"\n}\n", ""},
      {{"--install", "x"}, "", "install failed: " + shown + "\n"},
      {{"--launch", "x"}, shown + "\n", ""},
      {{"--sign-in"}, "signed in as " + shown + "\n", ""},
      {{"--whoami"}, "", "--whoami failed: " + shown + "\n"},
  };
  for (const auto& k : cases) {
    Capture out, err;
    run_app(k.args, c, out.get(), err.get());
    EXPECT_EQ(out.text(), k.out) << k.args[0];
    EXPECT_EQ(err.text(), k.err) << k.args[0];
  }
  Capture out, err;
  // The refused argument is echoed in the message, so it needs the same replacement. Only the
  // start is compared, as the usage text follows.
  run_app({"--sync-\x1b]0;title\x07"}, c, out.get(), err.get());
  EXPECT_TRUE(err.text().starts_with("--sync-\uFFFD]0;title\uFFFD is an Norv Library verb")) << err.text();
}

}  // namespace
}  // namespace norv::core
