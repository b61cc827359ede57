/*
 * Builds small folder trees in a temporary directory and checks which executable is picked as an
 * app's main one. The executables hold just two bytes, so names and places decide, not content.
 * The last test checks the sorted candidate list by itself.
 */
#include "install/main_exe.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;

TEST(FindMainExe, PrefersTheNamedExecutableThenASingleCandidate) {
  test::TempDir dir;
  for (const char* f : {"g/Game.exe", "g/UnityCrashHandler64.exe", "g/unins000.exe", "g/readme.txt"}) dir.write(f, "MZ");
  EXPECT_EQ(find_main_exe(dir / "g", "game"), dir / "g/Game.exe");
  EXPECT_EQ(find_main_exe(dir / "g", "Other"), dir / "g/Game.exe");

  dir.write("two/a.exe", "MZ");
  dir.write("two/b.EXE", "MZ");
  EXPECT_EQ(find_main_exe(dir / "two", "Other"), std::nullopt);
  EXPECT_EQ(find_main_exe(dir / "two", "B"), dir / "two/b.EXE");

  dir.write("nested/bin/Tool.exe", "MZ");
  dir.write("nested/tools/notes.txt", "");
  dir.write("nested/deeper/x/Deep.exe", "MZ");
  // The search goes one folder down: bin/Tool.exe counts, while Deep.exe two levels down does not,
  // or there would be two candidates and no pick.
  EXPECT_EQ(find_main_exe(dir / "nested", "Anything"), dir / "nested/bin/Tool.exe");

  dir.write("spaces/myapp.exe", "MZ");
  dir.write("spaces/my-app.exe", "MZ");
  // Spaces are dropped for the comparison but hyphens are not, so "My App" equals myapp and not
  // my-app.
  EXPECT_EQ(find_main_exe(dir / "spaces", "My App"), dir / "spaces/myapp.exe");
  fs::remove(dir / "spaces/myapp.exe");
  dir.write("spaces/My App.exe", "MZ");
  EXPECT_EQ(find_main_exe(dir / "spaces", "my app"), dir / "spaces/My App.exe");
  fs::remove(dir / "spaces/My App.exe");
  EXPECT_EQ(find_main_exe(dir / "spaces", "my app"), dir / "spaces/my-app.exe");  // the only candidate
}

TEST(ListExeCandidates, SortsByCodePointsAndSkipsNonFiles) {
  test::TempDir dir;
  for (const char* f : {"d/b.exe", "d/B.exe", "d/a.exe", "d/.exe", "d/x.exe.txt", "d/unins.exe"}) dir.write(f, "MZ");
  fs::create_directories(dir / "d/folder.exe");
  // Uppercase B (0x42) sorts before lowercase a (0x61).
  EXPECT_EQ(list_exe_candidates(dir / "d"), (std::vector<fs::path>{dir / "d/B.exe", dir / "d/a.exe", dir / "d/b.exe"}));
  EXPECT_TRUE(list_exe_candidates(dir / "missing").empty());
}

}  // namespace
}  // namespace norv::install
