// The real binary, run as a user would run it.
#include <gtest/gtest.h>

#include "support/run_binary.hpp"

namespace norv::test {
namespace {

const std::string usage =
    "Norv Suite\n"
    "  norv-library-app                      open the window\n"
    "  norv-library-app --auto-updates <on|off|status|pause|resume|run>   manage Mac updates\n"
    "  norv-library-app --scan               print installed-state as JSON\n"
    "  norv-library-app --install <slug>     install a catalog entry (add --force to replace)\n"
    "  norv-library-app --launch <slug>      launch an installed entry\n"
    "  norv-library-app --update <slug>      update an installed entry: a self-updating app is OPENED\n"
    "                                        so its own updater takes over; --reinstall replaces it\n"
    "                                        from the feed instead; --dry-run prints the plan only\n"
    "  norv-library-app --version\n"
    "  norv-library-app --sign-in             sign in to Norv ID in the browser (session kept in the Keychain)\n"
    "  norv-library-app --sign-out            forget the Norv ID session on this computer\n"
    "  norv-library-app --whoami              who is signed in (refreshes the session if due)\n";

std::string refusal(const std::string& arg) {
  return arg + " is an Norv Library verb (save data); Norv Suite has no games\n" + usage;
}

TEST(CommandLine, AnswersHelpVersionAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--scan", "-h"}, 0, usage, ""},
      {{"--check", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "0.11.6\n", ""},
      {{"--install", "brenic", "--version"}, 0, "0.11.6\n", ""},
      {{"--check"}, 1, "", refusal("--check")},
      {{"--check", "--sync-pull"}, 1, "", refusal("--check")},
      {{"--sync-pull", "--check"}, 1, "", refusal("--sync-pull")},
      {{"--background", "--sync-"}, 1, "", refusal("--sync-")},
  };
  BinaryRunner runner;
  for (const auto& c : cases) {
    auto r = runner.run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, c.code) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
  }
}

}  // namespace
}  // namespace norv::test
