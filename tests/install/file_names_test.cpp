/*
 * Input and output tables for two functions, one turning a string into a usable file name and one
 * swapping a name's last extension.
 */
#include "install/file_names.hpp"

#include <gtest/gtest.h>

namespace norv::install {
namespace {

TEST(SanitizeFileName, ReplacesForbiddenCharactersAndTidiesTheEnds) {
  // Trailing dots and outer spaces are dropped, not replaced, and a name left empty becomes "_".
  // The two-byte control U+0085 gives a single underscore.
  const std::pair<std::string, std::string> cases[] = {
      {"What? Now.", "What_ Now"},
      {"...", "_"},
      {" .hidden", "_.hidden"},
      {"", "_"},
      {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\x7f", "tab_here_"},
      {"c1\xC2\x85" "end", "c1_end"},
      {"\xC2\xA0 Name .  ", "Name"},
      {"Brenic Café", "Brenic Café"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(ReplaceExtension, ReplacesOnlyTheLastExtension) {
  EXPECT_EQ(replace_extension("Tool", "old-norv"), "Tool.old-norv");
  EXPECT_EQ(replace_extension("Tool 2.5", "old-norv"), "Tool 2.old-norv");
  // A leading dot starts a name, not an extension, so the new one is appended.
  EXPECT_EQ(replace_extension(".hidden", "old-norv"), ".hidden.old-norv");
  EXPECT_EQ(replace_extension("app-win-x64.zip", "part"), "app-win-x64.part");
  EXPECT_EQ(replace_extension("setup.tar.gz", "part"), "setup.tar.part");
}

}  // namespace
}  // namespace norv::install
