/*
 * Starts real child programs through run_process and spawn_detached and checks what comes back:
 * output, exit code or signal, timeout, environment, session and lifetime. Facts the result does
 * not carry are read from /proc and parsed by stat_fields, whether a child printed the text or the
 * test opened the file. Children that report through a file write it under a temporary name and
 * rename it; the test polls for the final name, so it does not read a half-written report.
 */
#include "platform/process.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/procs.hpp"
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
  // Each 300000 bytes exceed a Linux pipe's default 64 KiB buffer, and stdout is filled before
  // stderr. A parent that drained stderr to its end first would leave head blocked on stdout, and
  // both would wait forever.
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
  // A timeout still yields a result, with timed_out set; a program that cannot be started yields
  // an error instead.
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
}

TEST(RunProcess, EnvironmentCanBeReplacedWhole) {
  ::setenv("NORV_TEST_LEAK", "leaked", 1);
  // The absolute path keeps the start independent of PATH, which the cleared environment lacks. An
  // inherited variable would show as a further line in the output.
  auto r = run_process({"/usr/bin/env"}, {.env = {{"ONLY", "this"}}, .clear_env = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "ONLY=this\n");
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, tty_nr.
struct StatFields {
  char state = '?';
  long ppid = 0, pgrp = 0, session = 0, tty = 0;
};
std::optional<StatFields> stat_fields(const std::string& stat_text) {
  // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end. "12 (a) b) S 1 12 12 0" gives state S, ppid 1, pgrp 12, session 12 and tty 0.
  auto close = stat_text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(stat_text.substr(close + 1));
  StatFields f;
  if (!(in >> f.state >> f.ppid >> f.pgrp >> f.session >> f.tty)) return std::nullopt;
  return f;
}

TEST(RunProcess, TheChildHasASessionOfItsOwnAndNoTerminal) {
  // exec turns the shell into cat, so /proc/self is the very process run_process started and not a
  // child of it.
  auto r = run_process({"sh", "-c", "exec cat /proc/self/stat"});
  ASSERT_TRUE(r) << r.error();
  auto f = stat_fields(r->out);
  ASSERT_TRUE(f) << r->out;
  // stol stops at the first character that is no digit, so this reads the pid that leads the line.
  // A session leader's session number equals its pid.
  const long pid = std::stol(r->out);
  EXPECT_EQ(f->session, pid) << r->out;
  EXPECT_NE(f->session, static_cast<long>(::getsid(0)));
  EXPECT_EQ(f->tty, 0) << r->out;
  // Asking the terminal gets nothing, so a child that wants a passphrase ends at once.
  auto tty = run_process({"sh", "-c", "exec 3</dev/tty"});
  ASSERT_TRUE(tty);
  EXPECT_FALSE(tty->success());
}

TEST(RunProcess, KeepsABoundedPartOfEachStream) {
  auto r = run_process({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo done >&2"},
                       {.max_output = 1000});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success());  // the rest was read, not left to block the child
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_EQ(r->err.size(), 1000u);
}

// The probe is killed with SIGKILL and gets no chance to clean up, so the end of its child must
// come from something arranged before the kill.
TEST(RunProcess, AChildDiesWithItsParent) {
  test::TempDir dir;
  const auto pids = dir / "pids";
  // The probe runs a shell that notes the probe's pid and its own, then waits long.
  std::thread parent([&] {
    (void)run_process({PROCESS_PROBE, "sh", "-c", "echo $PPID $$ > pids.part; mv pids.part pids; exec sleep 60"},
                      {.cwd = dir.path()});
  });
  for (int i = 0; i < 500 && !std::filesystem::exists(pids); ++i) std::this_thread::sleep_for(10ms);
  long probe = 0, child = 0;
  // The shell wrote its parent's pid first and then its own, which exec keeps for sleep. Both must
  // be above 0 before they are used: kill with pid 0 would signal the test's own process group.
  std::istringstream(test::read_text(pids)) >> probe >> child;
  ASSERT_GT(probe, 0);
  ASSERT_GT(child, 0);
  ::kill(static_cast<pid_t>(probe), SIGKILL);
  parent.join();
  auto alive = [&] {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    auto f = stat_fields(text.str());
    // A dead process that nobody has reaped keeps its /proc entry in state Z, so that counts as
    // gone. A missing file gives empty text, for which stat_fields returns nullopt.
    return f && f->state != 'Z' && f->state != 'X';
  };
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !alive();
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the child of a killed parent is still running";
  if (!gone) ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(RunningProgramNames, NameTheExecutableItsFirstArgumentAndTheScriptItRuns) {
  test::TempDir dir;
  // The kernel runs a #! script as "/bin/sh <path>", so the script's name is found in an argument
  // and not in the executable.
  auto script = dir.write("Script App.exe", "#!/bin/sh\nsleep 30\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto plain = dir.write("notes.txt", "not a script");
  auto app = spawn_detached({script.string()});
  auto reader = spawn_detached({"tail", "-f", plain.string()});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE(reader) << reader.error();
  auto has = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  bool seen = false;
  std::vector<std::string> names;
  for (int i = 0; i < 100 && !seen; ++i) {
    names = running_program_names();
    seen = has(names, "Script App.exe");
    if (!seen) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen);
  // /bin/sh may be a link to dash, and then the executable's own name is dash.
  EXPECT_TRUE(has(names, "sh") || has(names, "dash"));
  EXPECT_FALSE(has(names, "notes.txt"));  // an argument that is no script names nothing
  for (pid_t p : {*app, *reader}) ::kill(-::getpgid(p), SIGKILL);  // the script's sleep too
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
