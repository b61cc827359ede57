/*
 * Table tests for two pure helpers: keybinder_accelerator turns shortcut text into bracketed
 * modifiers plus a key name, or an error quoting the text, and links_of_scheme picks one scheme's
 * links out of program arguments.
 */
#include <gtest/gtest.h>

#include "platform/shell/gtk_shell.hpp"

namespace norv::shell {
namespace {

TEST(KeybinderAccelerator, TurnsAcceleratorTextIntoKeybinderForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Alt+Shift+Space", "<Alt><Shift>space"},
      {"CommandOrControl+Shift+K", "<Control><Shift>k"},
      {"ctrl + alt + F12", "<Control><Alt>F12"},
      {"Super+Enter", "<Super>Return"},
      {"Shift+ArrowUp", "<Shift>Up"},
      {"7", "7"},
  };
  for (const auto& [text, expected] : cases) {
    auto got = keybinder_accelerator(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, expected) << text;
  }
}

TEST(KeybinderAccelerator, RefusesWhatItCannotParse) {
  // One key must come last and a modifier may not repeat, so "Space+Alt" and "Shift+Shift+A" are
  // refused.
  for (std::string text : {"", "Alt+", "Alt+Banana", "Shift+Shift+A", "Space+Alt", "F25", "Alt++", "Hyper+A"}) {
    auto got = keybinder_accelerator(text);
    ASSERT_FALSE(got) << text << " gave " << *got;
    EXPECT_EQ(got.error(), "could not parse the shortcut \"" + text + "\"");
  }
}

TEST(LinksOfScheme, KeepsOnlyLinksOfTheSchemeInOrder) {
  std::vector<std::string> args = {"--background", "NorvSuite://ask/x", "norvsuite:", "http://norvsuite:1/",
                                   "norvsuitex://y", "norvsuite:ask"};
  // The scheme is matched without regard to case, and the link keeps its spelling.
  EXPECT_EQ(links_of_scheme(args, "norvsuite"), (std::vector<std::string>{"NorvSuite://ask/x", "norvsuite:ask"}));
  EXPECT_TRUE(links_of_scheme(args, "").empty());
}

}  // namespace
}  // namespace norv::shell
