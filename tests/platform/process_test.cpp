#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace norv::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  test::TempDir dir;
  auto r = run_process({"sh", "-c", "printf out; printf err >&2; pwd >&2; exit 3"}, {.cwd = dir.path()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err" + std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
  auto r = run_process({"printf", "%s", "$(echo hi); rm -rf /"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(echo hi); rm -rf /");
}

TEST(RunProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  auto r = run_process({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

TEST(RunProcess, ReportsSignalsMissingProgramsAndTimeouts) {
  auto killed = run_process({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->signal, SIGKILL);
  EXPECT_FALSE(killed->success());

  auto missing = run_process({"/no/such/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto slow = run_process({"sleep", "30"}, {.timeout = 200ms});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
}

TEST(RunProcess, EnvironmentCanBeReplacedWhole) {
  ::setenv("NORV_TEST_LEAK", "leaked", 1);
  auto r = run_process({"/usr/bin/env"}, {.env = {{"ONLY", "this"}}, .clear_env = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "ONLY=this\n");
}

TEST(SpawnDetached, RunsInItsOwnSessionWithNullStreams) {
  test::TempDir dir;
  auto report = dir / "report";
  // The child records its session, where its streams point and its folder, then lingers.
  std::string script = "s=$(ps -o sid= -p $$); f=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                       "printf '%s\\n%s\\n%s\\n' \"$s\" \"$f\" \"$(pwd)\" > report.part; mv report.part report; "
                       "sleep 5";
  auto pid = spawn_detached({"sh", "-c", script}, dir.path());
  ASSERT_TRUE(pid) << pid.error();
  for (int i = 0; i < 250 && !std::filesystem::exists(report); ++i) std::this_thread::sleep_for(20ms);
  std::string text = test::read_text(report);
  std::istringstream lines(text);
  long sid = 0;
  lines >> sid;
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << text;
  EXPECT_NE(text.find("/dev/null\n/dev/null\n/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::filesystem::canonical(dir.path()).string()), std::string::npos) << text;
  ::kill(*pid, SIGKILL);
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  auto pid = spawn_detached({"/no/such/program"});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace norv::platform
