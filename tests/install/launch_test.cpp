#include "install/launch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "fixture.hpp"
#include "support/run_binary.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;
using test_fixture::Sandbox;

const std::string catalog_json = R"({"schema":1,"entries":[
  {"id":"weblet","name":"Weblet","kind":"app","mode":"web","url":"/play/weblet/"},
  {"id":"bare","name":"Bare","kind":"app","mode":"web"},
  {"id":"tool","name":"Norv Tool","kind":"app","mode":"download"},
  {"id":"later","name":"Later","kind":"app","mode":"download","soon":true}
]})";

// The app records what it was started with, then waits to be killed.
const std::string recording_app =
    "#!/bin/sh\n"
    "exec 3>\"$(dirname \"$0\")/started\"\n"
    "echo $$ >&3\n"
    "pwd >&3\n"
    "exec 3>&-\n"
    "exec sleep 30\n";

// Reads what the launched app recorded: its pid and working folder.
std::pair<pid_t, std::string> wait_for_start(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(file);
    std::string pid, cwd;
    if (std::getline(in, pid) && std::getline(in, cwd) && !cwd.empty()) return {std::stoi(pid), cwd};
    ::usleep(20000);
  }
  return {0, ""};
}

std::string fd_target(pid_t pid, int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

TEST(LaunchApp, WebEntriesOpenTheirAddressAsListed) {
  Sandbox box(catalog_json);
  auto r = launch_app("weblet", true, box.services);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, "/play/weblet/");
  EXPECT_TRUE(r->forced);
  EXPECT_EQ(box.opened, std::vector<std::string>{"https://apps.norv.digital/play/weblet/"});
  EXPECT_EQ(launch_app("bare", false, box.services).error(), "web entry has no url");
}

// A register that runs a step while the scan reads it: the file system
// changing between the scan and the start.
class RacingSource final : public platform::UninstallSource {
 public:
  explicit RacingSource(std::function<void()> step) : step_(std::move(step)) {}
  std::vector<platform::UninstallRecord> records() const override {
    step_();
    return {};
  }

 private:
  std::function<void()> step_;
};

TEST(LaunchApp, RefusalsNameTheEntry) {
  Sandbox box(catalog_json);
  EXPECT_EQ(launch_app("nope", false, box.services).error(), "no catalog entry called \"nope\"");
  EXPECT_EQ(launch_app("tool", false, box.services).error(), "Norv Tool is not installed on this PC");
  box.install("Later", "later", "Later", "null", "#!/bin/sh\n");
  EXPECT_EQ(launch_app("later", false, box.services).error(), "Later is not installed on this PC");

  auto exe = box.install("Norv Tool", "tool", "Norv Tool", "\"1.0\"", "#!/bin/sh\n");
  box.services.spawn = [](const std::vector<std::string>&, const fs::path&) -> Result<pid_t> {
    return fail("Permission denied (os error 13)");
  };
  EXPECT_EQ(launch_app("tool", false, box.services).error(),
            "could not start " + exe.string() + ": Permission denied (os error 13)");

  box.services.registry = std::make_shared<RacingSource>([exe] { fs::remove(exe); });
  EXPECT_EQ(launch_app("tool", false, box.services).error(), exe.string() + " does not exist");
}

TEST(LaunchApp, StartsTheAppDetachedInItsFolder) {
  Sandbox box(catalog_json);
  auto exe = box.install("Norv Tool", "tool", "Norv Tool", "\"1.0\"", recording_app);
  // A pipe the launched app must not inherit.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto r = launch_app("tool", false, box.services);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, exe.string());
  EXPECT_FALSE(r->forced);

  auto [pid, cwd] = wait_for_start(exe.parent_path() / "started");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(cwd, exe.parent_path().string());
  EXPECT_NE(::getsid(pid), ::getsid(0));
  for (int fd : {0, 1, 2}) EXPECT_EQ(fd_target(pid, fd), "/dev/null") << fd;
  EXPECT_EQ(fd_target(pid, 3), "");
  ::kill(pid, SIGKILL);
}

// The catalogue and the recording app installed in `folder` under the
// runner's apps; the app's path.
fs::path install_tool(test::BinaryRunner& runner, const std::string& folder) {
  runner.home().write("catalog.json", catalog_json);
  runner.env("NORV_LIBRARY_CATALOG", (runner.home() / "catalog.json").string());
  auto exe = runner.home().write("apps/" + folder + "/App.exe", recording_app);
  fs::permissions(exe, fs::perms::owner_all);
  runner.home().write("apps/" + folder + "/.norv-library.json", R"(["tool","Norv Tool","1.0","App.exe"])");
  return exe;
}

TEST(LaunchVerb, PrintsThePathAndLeavesTheAppRunningWithoutOurPipes) {
  test::BinaryRunner runner;
  auto exe = install_tool(runner, "Norv Tool");

  // The run ends only when nothing holds its output pipes any more.
  auto r = runner.run({"--launch", "tool", "--force"}, 20);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, exe.string() + "\n");
  auto [pid, cwd] = wait_for_start(exe.parent_path() / "started");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);

  auto missing = runner.run({"--launch", "absent"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "launch failed: no catalog entry called \"absent\"\n");
}

// Killed between the two moves of a swap: only "Norv Tool.old-norv" is
// left. The next run of any verb puts it back, so the app is seen and
// launched as before.
TEST(LaunchVerb, ALoneOldCopyAKilledSwapLeftIsSeenAndLaunched) {
  test::BinaryRunner runner;
  install_tool(runner, "Norv Tool.old-norv");
  const fs::path exe = runner.home() / "apps/Norv Tool/App.exe";

  auto scan = runner.run({"--scan"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"" + exe.string() + "\""), std::string::npos) << scan.out;
  EXPECT_FALSE(fs::exists(runner.home() / "apps/Norv Tool.old-norv"));

  auto r = runner.run({"--launch", "tool", "--force"}, 20);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, exe.string() + "\n");
  auto [pid, cwd] = wait_for_start(exe.parent_path() / "started");
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace norv::install
