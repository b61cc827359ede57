// The real binary, run as a user would run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace norv::test {
namespace {

// Compared byte for byte with the program's output, alone and at the end of a refusal, so a change
// to the help text, spacing included, must be made here as well.
const std::string usage =
    "Norv Suite\n"
    "  norv-library-app                      open the window\n"
    "  norv-library-app --auto-updates <on|off|status|pause|resume|run>   manage Mac updates\n"
    "  norv-library-app --scan               print installed-state as JSON\n"
    "  norv-library-app --install <slug>     install a catalog entry (add --force to replace)\n"
    "  norv-library-app --launch <slug>      launch an installed entry\n"
    "  norv-library-app --update <slug>      update an installed entry: a self-updating app is OPENED\n"
    "                                        so its own updater takes over; --reinstall replaces it\n"
    "                                        from the feed instead; --dry-run prints the plan only\n"
    "  norv-library-app --version\n"
    "  norv-library-app --sign-in             sign in to Norv ID in the browser (session kept in the Keychain)\n"
    "  norv-library-app --sign-out            forget the Norv ID session on this computer\n"
    "  norv-library-app --whoami              who is signed in (refreshes the session if due)\n";

// Expected on standard error: the refused argument as it was typed, then the whole usage.
std::string refusal(const std::string& arg) {
  return arg + " is an Norv Library verb (save data); Norv Suite has no games\n" + usage;
}

TEST(CommandLine, AnswersHelpVersionAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // Help and version win wherever they stand: "--check --help" prints the usage and ends with 0,
  // while "--check" alone is refused with 1. Of two refused verbs the first one given is named,
  // and "--sync-" is refused even with nothing after it.
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--scan", "-h"}, 0, usage, ""},
      {{"--check", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "0.11.6\n", ""},
      {{"--install", "brenic", "--version"}, 0, "0.11.6\n", ""},
      {{"--check"}, 1, "", refusal("--check")},
      {{"--check", "--sync-pull"}, 1, "", refusal("--check")},
      {{"--sync-pull", "--check"}, 1, "", refusal("--sync-pull")},
      {{"--background", "--sync-"}, 1, "", refusal("--sync-")},
  };
  BinaryRunner runner;
  for (const auto& c : cases) {
    auto r = runner.run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, c.code) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
  }
}

namespace fs = std::filesystem;

// A copy of the program in a folder that is neither the user's nor a build
// tree, started in place of the built one.
struct CopiedProgram {
  // Declared before exe, whose path is built from it.
  TempDir dir;
  fs::path exe = dir / "elsewhere" / "bin" / "norv-suite";
  CopiedProgram() {
    fs::create_directories(exe.parent_path());
    fs::copy_file(BinaryRunner::binary(), exe);
  }
  // The runner appends the built program and its arguments to this. The shell then has the copy as
  // $0 and the built program as $1; shift drops the latter, so for a scan the copy is started with
  // "--scan" alone.
  std::vector<std::string> launcher() const { return {"sh", "-c", "shift; exec \"$0\" \"$@\"", exe.string()}; }
};

TEST(CommandLine, AScanCreatesNoFolderWhereverTheProgramIs) {
  CopiedProgram copy;
  // Two levels above the built binary, the place that matches "elsewhere" for the copy. It may
  // exist from earlier use, so the test checks that its presence has not changed, not that it is
  // absent.
  const fs::path built_beside = BinaryRunner::binary().parent_path().parent_path() / "Norv Library Games";
  const bool built_beside_existed = fs::exists(built_beside);
  for (bool copied : {false, true}) {
    BinaryRunner runner;
    // Without this the program would be told its folder and would not have to work one out.
    runner.unset("NORV_LIBRARY_INSTALL_ROOT");
    if (copied) runner.launcher(copy.launcher());
    auto r = runner.run({"--scan"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{")) << r.out;
    EXPECT_FALSE(fs::exists(runner.home() / "local" / "Programs")) << copied;
    EXPECT_FALSE(fs::exists(copy.dir / "elsewhere" / "Norv Library Games")) << copied;
    EXPECT_EQ(fs::exists(built_beside), built_beside_existed) << copied;
  }
}

// With no per-user folder an install fails with its reason, and nothing is
// written into the working folder.
TEST(CommandLine, WithoutAHomeAnInstallFailsInsteadOfWritingHere) {
  CopiedProgram copy;
  const std::string catalog =
      R"({"schema":1,"entries":[{"id":"tool","name":"Tool","kind":"app","mode":"download","targets":[)"
      R"({"platform":"windows-x86_64","kind":"zip","url":"https://127.0.0.1:9/tool.zip","size":10,)"
      R"("sha256":"0000000000000000000000000000000000000000000000000000000000000000"}]}]})";
  struct Case {
    const char* what;
    std::optional<std::string> home;
  };
  // The bytes ff and fe occur in no UTF-8 text, though Linux accepts them in a path.
  const Case cases[] = {{"no HOME", std::nullopt}, {"HOME not UTF-8", "/tmp/\xff\xfe"}};
  for (const auto& c : cases) {
    BinaryRunner runner;
    const fs::path work = runner.home() / "work";
    fs::create_directories(work);
    // The catalogue is named by its full path, so it is still found with HOME gone and from
    // another working folder.
    runner.env("NORV_LIBRARY_CATALOG", runner.home().write("catalog.json", catalog).string());
    // Removes each variable that could supply a folder. HOME is set again only afterwards, or the
    // second case would lose its value here.
    for (const char* name : {"NORV_LIBRARY_INSTALL_ROOT", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) runner.unset(name);
    if (c.home) runner.env("HOME", *c.home);
    // Here $0 is the copy, $1 the working folder and $2 the built program. After the change of
    // folder both are shifted away and the copy gets the verb; if the change fails, nothing is
    // started.
    std::vector<std::string> in_work = {"sh", "-c", "cd \"$1\" && shift 2 && exec \"$0\" \"$@\"",
                                        copy.exe.string(), work.string()};
    runner.launcher(in_work);
    auto r = runner.run({"--install", "tool"});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err,
              "install failed: there is no folder to install apps into: HOME is not set or is not valid UTF-8; set "
              "HOME, or NORV_LIBRARY_INSTALL_ROOT to the folder for apps\n")
        << c.what;
    // A folder name built from a missing home would be relative and would land here.
    EXPECT_FALSE(fs::exists(work / "Programs")) << c.what;
    EXPECT_FALSE(fs::exists(work / ".downloads")) << c.what;
    EXPECT_FALSE(fs::exists(copy.dir / "elsewhere" / "Norv Library Games")) << c.what;
  }
}

// Standard output that cannot take the result: a full device, a closed
// descriptor, and a pipe whose reader has already gone (SIGPIPE left at its
// default, as a shell leaves it).
TEST(CommandLine, AResultThatCannotBeWrittenIsAFailure) {
  struct Sink {
    std::string name;
    std::vector<std::string> launcher;
    std::string error;
  };
  // The last "sh" fills $0, so that "$@" begins with the program. Each number is the system's own
  // error: 28 for no space left, 9 for a bad descriptor, 32 for a broken pipe. Python ignores
  // SIGPIPE and an ignored signal stays ignored across exec, so the script restores the default
  // first.
  const Sink sinks[] = {
      {"/dev/full", {"sh", "-c", "exec \"$@\" >/dev/full", "sh"}, "(os error 28)"},
      {"closed stdout", {"sh", "-c", "exec \"$@\" >&-", "sh"}, "(os error 9)"},
      {"closed pipe",
       {"python3", "-c",
        "import os, signal, sys\n"
        "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "os.dup2(w, 1)\n"
        "os.execvp(sys.argv[1], sys.argv[1:])\n"},
       "(os error 32)"},
  };
  // The few bytes of a version can sit in a buffer until they are flushed, so a failure that
  // appears that late must count too.
  const std::vector<std::string> verbs[] = {{"--version"}, {"--help"}, {"--scan"}};
  for (const auto& sink : sinks) {
    BinaryRunner runner;
    runner.launcher(sink.launcher);
    for (const auto& verb : verbs) {
      auto r = runner.run(verb);
      const std::string what = sink.name + " " + verb[0];
      // Zero means the program ended by itself and was not killed by SIGPIPE.
      EXPECT_EQ(r.signal, 0) << what;
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_TRUE(r.err.starts_with("could not write the result to standard output: ")) << what << ": " << r.err;
      EXPECT_NE(r.err.find(sink.error), std::string::npos) << what << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace norv::test
