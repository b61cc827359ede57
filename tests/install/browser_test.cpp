/*
 * Checks which addresses are handed to a browser opener and how a program's file name is matched
 * against running processes. The opener is a callback that records or fails, so no browser starts.
 * Process matching is tried on a real child process and on a fixed list of names.
 */
#include "install/browser.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;

TEST(OpenInBrowser, ExpandsPlayPathsAndOpensOnlyHttpAddresses) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // none: refused
  };
  const Case cases[] = {
      {"/play/brenic/index.html", "https://apps.norv.digital/play/brenic/index.html"},
      {"/play/", "https://apps.norv.digital/play/"},
      {"/play", std::nullopt},
      {"https://norv.digital/a b?q=\"x\"", "https://norv.digital/a b?q=\"x\""},
      {"http://", "http://"},
      {"HTTPS://norv.digital", std::nullopt},
      {"ftp://norv.digital/file", std::nullopt},
      {"mailto:someone@norv.digital", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    platform::BrowserOpener record = [&](std::string_view u) -> Status {
      opened.emplace_back(u);
      return {};
    };
    auto st = open_in_browser(c.url, record);
    if (c.opened) {
      EXPECT_TRUE(st) << c.url;
      EXPECT_EQ(opened, std::vector<std::string>{*c.opened}) << c.url;
    } else {
      ASSERT_FALSE(st) << c.url;
      EXPECT_EQ(st.error(), "refusing to open a non-http(s) URL");
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
}

TEST(OpenInBrowser, PassesTheOpenersFailureOnUnchanged) {
  platform::BrowserOpener broken = [](std::string_view) -> Status { return fail("No such file or directory (os error 2)"); };
  EXPECT_EQ(open_in_browser("https://norv.digital", broken).error(), "No such file or directory (os error 2)");
}

TEST(IsRunning, FindsAProgramByItsFileNameIgnoringCase) {
  test::TempDir dir;
  fs::path exe = dir / "Brenic Tool.exe";
  // A copy of sleep under an unusual name gives a live process that is unlikely to be confused
  // with another.
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);
  EXPECT_FALSE(is_running(exe.string()));
  auto pid = platform::spawn_detached({exe.string(), "30"});
  ASSERT_TRUE(pid) << pid.error();
  bool seen = false;
  // The child may not show its new name at once, so this polls up to 100 times at 20 ms, about two
  // seconds.
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = is_running("/elsewhere/BRENIC TOOL.EXE");
    if (!seen) ::usleep(20000);
  }
  ::kill(*pid, SIGKILL);
  EXPECT_TRUE(seen);
  // The extension is part of the name, and a path without a file name matches nothing.
  EXPECT_FALSE(is_running("/elsewhere/Brenic Tool"));
  EXPECT_FALSE(is_running(""));
  EXPECT_FALSE(is_running("/folder/"));
}

TEST(IsRunning, MatchesNamesFromTheProcessList) {
  const std::vector<std::string> names = {"bash", "Game.exe"};
  EXPECT_TRUE(is_running_among("C/x/game.EXE", names));
  EXPECT_FALSE(is_running_among("game", names));
  // A name that is not valid UTF-8 matches nothing, even when the bytes are equal.
  EXPECT_FALSE(is_running_among("/x/\xFF.exe", {"\xFF.exe"}));
}

}  // namespace
}  // namespace norv::install
