#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Threads that ended leave their stacks to the C library, which hands them
// to later threads that ask for less; the asked size must still hold.
TEST(ThreadWithStack, GetsTheAskedStackAfterBiggerThreadsHaveEnded) {
  for (int i = 0; i < 4; ++i) std::thread([] {}).join();
  for (size_t mib : {3u, 1u, 5u}) {
    size_t seen = 0;
    auto ran = run_on_thread_with_stack(mib * 1024 * 1024, "sized", [&] {
      seen = current_thread_stack_size().value_or(0);
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(seen, mib * 1024 * 1024) << mib << " MiB";
  }
}

// The program calls its main thread "main", but the system keeps the
// process's own name for it, so that ps and pgrep find the program.
TEST(ThreadNames, TheMainThreadIsMainToUsAndKeepsTheProcessNameForTheSystem) {
  std::ifstream comm("/proc/self/comm");
  std::string system_name;
  std::getline(comm, system_name);
  EXPECT_EQ(system_name, "platform_tests");
  EXPECT_TRUE(on_main_thread());
  EXPECT_EQ(current_thread_name(), "main");
  std::string other;
  bool other_is_main = true;
  std::thread([&] {
    other = current_thread_name();
    other_is_main = on_main_thread();
  }).join();
  EXPECT_EQ(other, "platform_tests");  // a thread starts with its creator's name
  EXPECT_FALSE(other_is_main);
}

TEST(ThreadWithStack, AnImpossibleStackIsAnError) {
  bool ran_body = false;
  auto ran = run_on_thread_with_stack(1, "tiny", [&] { ran_body = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ran_body);
}

}  // namespace
}  // namespace norv::platform
