/*
 * Runs the installer launcher against small shell scripts in place of real setup programs, and
 * checks how a process's end is put into words. A temporary folder holds both the scripts and the
 * target folder. The same wording of an exit turns up again inside the launcher's error text.
 */
#include "install/installer.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;

TEST(ExitStatusText, DecimalHexadecimalOrSignal) {
  EXPECT_EQ(exit_status_text({.exit_code = 2}), "exit code: 2");
  EXPECT_EQ(exit_status_text({.exit_code = static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text({.exit_code = -1, .signal = 9}), "signal: 9");
}

TEST(RunInstaller, PassesTheSilentSwitchesAndReportsFailures) {
  test::TempDir dir;
  const fs::path app = dir / "Apps" / "My Tool";
  // The target path has a space in it, so the script finds the right folder only if /D= and the
  // path arrive as one unsplit second argument.
  auto ok = dir.write("ok-setup.exe",
                      "#!/bin/sh\n"
                      "[ \"$1\" = /S ] || exit 9\n"
                      "dest=\"${2#/D=}\"\n"
                      "mkdir -p \"$dest\" && printf MZ > \"$dest/My Tool.exe\"\n");
  ASSERT_TRUE(run_installer(ok, app));
  EXPECT_TRUE(fs::is_regular_file(app / "My Tool.exe"));

  auto two = dir.write("two-setup.exe", "#!/bin/sh\nexit 2\n");
  EXPECT_EQ(run_installer(two, app).error(), "the installer exited exit code: 2");

  auto killed = dir.write("killed-setup.exe", "#!/bin/sh\nkill -9 $$\n");
  EXPECT_EQ(run_installer(killed, app).error(), "the installer exited signal: 9");

  EXPECT_EQ(run_installer(dir / "missing.exe", app).error(),
            "could not start the installer: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace norv::install
