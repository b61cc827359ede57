#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "support/temp_dir.hpp"

namespace norv::platform {
namespace {

using namespace std::chrono_literals;

std::string fd_target(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST(SpawnDetachedKeepingOutput, InputIsNullAndOutputIsOurs) {
  test::TempDir dir;
  auto report = dir / "report";
  std::string script = "f=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                       "printf '%s\\n' \"$f\" > report.part; mv report.part report; sleep 5";
  auto pid = spawn_detached({"sh", "-c", script}, dir.path(), true);
  ASSERT_TRUE(pid) << pid.error();
  for (int i = 0; i < 250 && !std::filesystem::exists(report); ++i) std::this_thread::sleep_for(20ms);
  std::string text = test::read_text(report);
  EXPECT_EQ(text, "/dev/null\n" + fd_target(1) + "\n" + fd_target(2) + "\n");
  ::kill(*pid, SIGKILL);
}

TEST(OwnExecutable, IsTheRunningTestProgram) {
  auto exe = own_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

TEST(ThreadWithStack, HasTheAskedStackAndName) {
  size_t seen = 0;
  std::string name;
  auto ran = run_on_thread_with_stack(3 * 1024 * 1024, "a-rather-long-thread-name", [&] {
    seen = current_thread_stack_size().value_or(0);
    name = current_thread_name();
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(seen, 3u * 1024 * 1024);
  EXPECT_EQ(name, "a-rather-long-t");
}

TEST(ThreadWithStack, AnImpossibleStackIsAnError) {
  bool ran_body = false;
  auto ran = run_on_thread_with_stack(1, "tiny", [&] { ran_body = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ran_body);
}

}  // namespace
}  // namespace norv::platform
