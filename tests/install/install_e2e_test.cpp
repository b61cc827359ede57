// "--install" and "--update" by the real binary against a TLS feed and
// download server it trusts inside its own mount namespace.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <sstream>

#include "base/json_read.hpp"
#include "install/marker.hpp"
#include "support/fake_server.hpp"
#include "platform/process.hpp"
#include "support/run_binary.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Throws both when the program cannot start and when it exits with an error, so a missing tool
// fails the test here instead of leaving empty output to puzzle over later.
std::string run_ok(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  auto r = platform::run_process(argv, {.cwd = cwd});
  if (!r || !r->success()) throw std::runtime_error(argv[0] + " failed: " + (r ? r->err : r.error()));
  return r->out;
}

// Keeps the members in document order, so comparing the result also pins the order in which the
// binary writes them.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& k : object.keys) keys.emplace_back(k.text);
  return keys;
}

// The final newline adds no empty line, but blank lines in between are kept, so indexes match what
// was printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One build of the app "Brenic Tool", zipped with a version file inside.
struct Build {
  std::string bytes, sha;
};
// Stores the files uncompressed, so the zip is at least as large as exe_size and the download has
// a real length to report on. Only the bytes and the digest outlive the call; the folder goes when
// it returns.
Build make_build(const std::string& version, size_t exe_size) {
  norv::test::TempDir src;
  src.write("Brenic Tool/Brenic Tool.exe", std::string(exe_size, 'B'));
  src.write("Brenic Tool/version.txt", version);
  // Runs inside the source folder so that the entries begin with "Brenic Tool/" and not with a
  // temporary path.
  run_ok({"zip", "-q", "-0", "-r", (src / "b.zip").string(), "Brenic Tool"}, src.path());
  // sha256sum prints the digest before the file name, and a SHA-256 digest is 64 hex digits.
  return {norv::test::read_text(src / "b.zip"), run_ok({"sha256sum", (src / "b.zip").string()}).substr(0, 64)};
}

TEST(InstallVerb, TakesAZipFromTheFeedToAMarkedFolderThenUpdatesIt) {
  if (auto why = norv::test::test_ca_trust_unavailable()) GTEST_SKIP() << *why;
  // The handlers run on the server's threads while the test swaps builds. Version and bytes change
  // under one lock, so a feed never pairs a new version with the old size or digest.
  std::mutex mutex;
  Build current = make_build("1.0.0", 700000);
  std::string version = "1.0.0";
  norv::test::FakeServer server;
  // The feed is composed anew for each request, so a swapped build shows up on the next one
  // without a restart.
  server.routes().Get("/feeds/brenic-tool.json", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(R"({"release":{"version":")" + version + R"("},"delivery":{"targets":{"windows-x86_64":{)"
                        R"("url":")" + server.url("/dl/" + version + "/brenic-tool.zip") + R"(","kind":"zip",)"
                        R"("file":"BrenicTool-)" + version + R"(-win-x64.zip","size":)" +
                        std::to_string(current.bytes.size()) + R"(,"sha256":")" + current.sha + R"("}}}})",
                    "application/json");
  });
  // Whatever version the path names, the reply is the current build.
  server.routes().Get(R"(/dl/([^/]+)/brenic-tool.zip)", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(current.bytes, "application/zip");
  });
  server.start();

  norv::test::BinaryRunner runner;
  const norv::test::TempDir& home = runner.home();
  // The catalogue's own target points at an address that is not this server, so a successful
  // install shows that the download came from the feed.
  home.write("catalog.json", R"({"schema":1,"entries":[{"id":"brenic-tool","name":"Brenic Tool","kind":"app",
    "mode":"download","feed":{"type":"library","url":")" + server.url("/feeds/brenic-tool.json") + R"("},
    "targets":[{"platform":"windows-x86_64","kind":"zip","url":"https://127.0.0.1:1/none.zip"}]}]})");
  // The feed is asked only when live lookups are allowed, so this variable must not be set for the
  // runs below.
  runner.unset("NORV_LIBRARY_NO_LIVE");
  if (auto why = runner.trust_test_ca()) GTEST_SKIP() << *why;
  runner.env("NORV_LIBRARY_CATALOG", (home / "catalog.json").string());

  auto r = runner.run({"--install", "brenic-tool"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path app = home / "apps" / "Brenic Tool";
  auto report = parse_json(r.out);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(keys_of(*report), (std::vector<std::string>{"slug", "installed_path", "version", "quarantine_removed",
                                                        "codesign_ok", "spctl_ok", "spctl_output", "warning"}));
  EXPECT_EQ(report->get("installed_path")->text, (app / "Brenic Tool.exe").string());
  EXPECT_EQ(report->get("version")->text, "1.0.0");
  const std::string n = std::to_string(current.bytes.size());
  auto lines = lines_of(r.err);
  // Six is the least that works: preflight, the zero line, one read, verify, unpack and done. The
  // indexes counted from the end rely on it.
  ASSERT_GE(lines.size(), 6u) << r.err;
  EXPECT_EQ(lines[0], "preflight");
  EXPECT_EQ(lines[1], "download: 0/" + n);
  // A line after every read, the bytes done growing to the whole build.
  uint64_t last = 0;
  // Stops before the last three lines, which are phases without byte counts. Writing i + 3 avoids
  // subtracting from an unsigned size.
  for (size_t i = 2; i + 3 < lines.size(); ++i) {
    uint64_t done = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "download: %lu/", &done), 1) << lines[i];
    EXPECT_TRUE(lines[i].ends_with("/" + n)) << lines[i];
    // Strictly greater, so a line repeated without progress fails too.
    EXPECT_GT(done, last) << lines[i];
    last = done;
  }
  EXPECT_EQ(lines[lines.size() - 4], "download: " + n + "/" + n);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"verify", "unpack", "done"}));
  auto marker = parse_marker(norv::test::read_text(app / ".norv-library.json"));
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(*marker, (Marker{"brenic-tool", "Brenic Tool", "1.0.0", "Brenic Tool.exe", "zip", current.sha,
                             std::nullopt}));
  // The downloaded archive stays under its feed file name after the install, while the staging
  // folder must be gone.
  EXPECT_TRUE(fs::is_regular_file(home / "apps/.downloads/BrenicTool-1.0.0-win-x64.zip"));
  EXPECT_FALSE(fs::exists(home / "apps/.staging/brenic-tool"));

  // Without --force, a second install refuses to touch the existing folder and leaves stdout
  // empty, so a caller never reads a report for it.
  auto again = runner.run({"--install", "brenic-tool"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(again.err.ends_with("install failed: " + app.string() +
                                  " already exists — use Update/replace to overwrite it\n"))
      << again.err;

  // Nothing to do counts as success: the plan gives the reason and the exit code is 0.
  auto up_to_date = runner.run({"--update", "brenic-tool"});
  ASSERT_EQ(up_to_date.exit_code, 0) << up_to_date.err;
  auto outcome = parse_json(up_to_date.out);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(keys_of(*outcome), (std::vector<std::string>{"plan", "performed", "opened", "install"}));
  EXPECT_EQ(keys_of(*outcome->get("plan")),
            (std::vector<std::string>{"slug", "channel", "installed_version", "installed_path", "latest_version",
                                      "version_source", "update_available", "running", "action", "reason"}));
  EXPECT_EQ(outcome->get("plan")->get("reason")->text, "up to date (1.0.0; feed has 1.0.0)");
  EXPECT_EQ(outcome->get("performed")->text, "nothing");

  {
    std::lock_guard lock(mutex);
    // The new build differs in size as well as in content, so stale feed data could not pass for
    // it.
    current = make_build("1.1.0", 900000);
    version = "1.1.0";
  }
  // A dry run makes the full plan from the live feed but changes nothing, which the version file
  // still reading 1.0.0 confirms.
  auto dry = runner.run({"--update", "brenic-tool", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  auto planned = parse_json(dry.out);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->get("plan")->get("action")->text, "reinstall");
  EXPECT_EQ(planned->get("plan")->get("reason")->text, "reinstall 1.1.0 from the feed over 1.0.0");
  EXPECT_EQ(planned->get("plan")->get("version_source")->text, "live");
  EXPECT_EQ(planned->get("performed")->text, "dry-run");
  EXPECT_EQ(norv::test::read_text(app / "version.txt"), "1.0.0");

  auto updated = runner.run({"--update", "brenic-tool"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.err, "");  // a reinstall reports no phases
  auto done = parse_json(updated.out);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->get("performed")->text, "reinstalled");
  EXPECT_EQ(keys_of(*done->get("install"))[0], "slug");
  EXPECT_EQ(norv::test::read_text(app / "version.txt"), "1.1.0");
  // The previous copy, kept under this name during the swap, must not remain once the new one is
  // in place.
  EXPECT_FALSE(fs::exists(home / "apps/Brenic Tool.old-norv"));

  auto unknown = runner.run({"--update", "nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "update failed: no catalog entry called \"nope\"\n");
}

TEST(InstallVerb, AHostileEntryNameReachesTheTerminalWithoutItsControls) {
  if (auto why = norv::test::test_ca_trust_unavailable()) GTEST_SKIP() << *why;
  norv::test::TempDir src;
  src.write("in/App/App.exe", "MZ");
  // Written one level above the folder that is zipped, so the archive gets an entry whose path
  // climbs out with "../" and whose name holds escape and bell characters.
  src.write("evil\x1b[2J\x1b]0;pwned\x07.exe", "evil");
  run_ok({"zip", "-q", (src / "bad.zip").string(), "App/App.exe", "../evil\x1b[2J\x1b]0;pwned\x07.exe"}, src / "in");
  const std::string bytes = norv::test::read_text(src / "bad.zip");
  // Size and digest are the true ones, so the install gets past verification and is stopped by the
  // entry's path.
  const std::string sha = run_ok({"sha256sum", (src / "bad.zip").string()}).substr(0, 64);
  norv::test::FakeServer server;
  server.serve("/bad.zip", bytes, "application/zip");
  server.start();
  norv::test::BinaryRunner runner;
  runner.home().write("catalog.json", R"({"schema":1,"entries":[{"id":"app","name":"App","kind":"app",
    "mode":"download","targets":[{"platform":"windows-x86_64","kind":"zip","url":")" + server.url("/bad.zip") +
                                          R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" + sha +
                                          R"("}]}]})");
  if (auto why = runner.trust_test_ca()) GTEST_SKIP() << *why;
  runner.env("NORV_LIBRARY_CATALOG", (runner.home() / "catalog.json").string());
  auto r = runner.run({"--install", "app"});
  EXPECT_EQ(r.exit_code, 1);
  // Looks through the whole of stderr, progress lines included, for a raw escape or bell
  // character.
  EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
  // Each control character, two escapes and one bell, becomes U+FFFD. The printable remainder
  // stays, so the entry can still be recognised.
  EXPECT_TRUE(r.err.ends_with("install failed: the zip holds an unsafe entry (../evil\uFFFD[2J\uFFFD]0;pwned\uFFFD.exe) "
                              "— nothing was unpacked\n"))
      << r.err;
}

// The pid of a bsdtar unpacking a file under the folder, and its parent's.
std::optional<std::pair<pid_t, pid_t>> find_unpacker(const fs::path& under) {
  // Processes come and go during the walk. With an error code, a failing step ends the search with
  // no result instead of throwing, and the caller simply tries again.
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only the numeric names under /proc are processes.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream cmd(it->path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    // Arguments in cmdline are separated by NUL bytes. The explicit length of 7 keeps the NUL, so
    // the first argument must be exactly "bsdtar". Asking for the folder as well leaves out a
    // bsdtar that belongs to something else.
    if (!args.starts_with(std::string("bsdtar\0", 7)) || args.find(under.string()) == std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat line reads "pid (name) state ppid", and the name may itself contain spaces or
    // parentheses, so parsing starts after the last one. From "812 (bsdtar) S 790" the remainder
    // is "S 790", giving 790 as the parent.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    return std::pair{static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid)};
  }
  return std::nullopt;
}

// A vanished process has no stat file, so the text is empty and no parenthesis is found. State Z
// counts as gone too, because a killed process stays listed until its new parent collects it.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

TEST(InstallVerb, AKillDuringUnpackingTakesTheUnpackerAlongAndTheRerunInstallsOneBuild) {
  if (auto why = norv::test::test_ca_trust_unavailable()) GTEST_SKIP() << *why;
  // An old build slow to unpack (many files: seconds of work left when its
  // parent is killed), then a small new one.
  norv::test::TempDir src;
  for (int i = 0; i < 40000; ++i) src.write(fmt::format("old/App/data/f{:05}.txt", i), "old");
  src.write("old/App/App.exe", "old");
  src.write("new/App/App.exe", "new");
  src.write("new/App/new.txt", "new");
  // Each build is zipped from its own folder, so both archives unpack to the same "App" folder and
  // leftovers of one would mix with the other.
  for (const char* b : {"old", "new"}) run_ok({"zip", "-q", "-0", "-r", (src / (std::string(b) + ".zip")).string(), "App"}, src / b);
  std::mutex mutex;
  std::string serving = "old";
  norv::test::FakeServer server;
  server.routes().Get("/app.zip", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.set_content(norv::test::read_text(src / (serving + ".zip")), "application/zip");
  });
  server.start();
  norv::test::BinaryRunner runner;
  // Takes size and digest from the zip itself. The build named here must be the one being served,
  // or the download would not match the catalogue.
  auto catalog_for = [&](const std::string& build) {
    const fs::path zip = src / (build + ".zip");
    runner.home().write("catalog.json", R"({"schema":1,"entries":[{"id":"app","name":"App","kind":"app",
      "mode":"download","targets":[{"platform":"windows-x86_64","kind":"zip","file":")" + build + R"(.zip","url":")" +
                                            server.url("/app.zip") + R"(","size":)" + std::to_string(fs::file_size(zip)) +
                                            R"(,"sha256":")" + run_ok({"sha256sum", zip.string()}).substr(0, 64) +
                                            R"("}]}]})");
  };
  catalog_for("old");
  if (auto why = runner.trust_test_ca()) GTEST_SKIP() << *why;
  runner.env("NORV_LIBRARY_CATALOG", (runner.home() / "catalog.json").string());

  std::optional<std::pair<pid_t, pid_t>> unpacker;
  // The install blocks this thread, so a second one watches for the unpacker, up to 3000 times
  // with 5 ms pauses, at least 15 seconds in all.
  std::thread killer([&] {
    for (int i = 0; i < 3000 && !unpacker; ++i) {
      unpacker = find_unpacker(runner.home().path());
      if (!unpacker) std::this_thread::sleep_for(5ms);
    }
    // Kills the parent, which is the install itself, and leaves bsdtar alone, because its end must
    // follow from the parent's.
    if (unpacker) ::kill(unpacker->second, SIGKILL);
  });
  auto killed = runner.run({"--install", "app"});
  // The join has to come before the result is read, as the other thread writes it without a lock.
  killer.join();
  ASSERT_TRUE(unpacker) << "bsdtar was never seen; the install ended with " << killed.exit_code << ": " << killed.err;
  EXPECT_EQ(killed.signal, SIGKILL);
  // Killed with its parent, not left to finish the old build's seconds of work.
  bool gone = false;
  // Allows about one second, far less than the old build still needs, so an unpacker that merely
  // finished its work is unlikely to pass.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = process_gone(unpacker->first);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  // Only tidies up after a failed check, so a surviving bsdtar does not write on into a folder
  // that is being removed.
  if (!gone) ::kill(unpacker->first, SIGKILL);
  EXPECT_TRUE(gone) << "bsdtar outlived the install that started it";

  {
    std::lock_guard lock(mutex);
    // Changed together with the catalogue below, before the rerun starts, so that download and
    // digest agree.
    serving = "new";
  }
  catalog_for("new");
  // Starts from whatever the killed run left behind, with nothing cleared by the test.
  auto rerun = runner.run({"--install", "app", "--force"});
  ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
  const fs::path app = runner.home() / "apps" / "App";
  EXPECT_EQ(norv::test::read_text(app / "App.exe"), "new");
  // The file new.txt exists only in the new build and the data folder only in the old one, so the
  // two checks together show that exactly one build was installed.
  EXPECT_TRUE(fs::exists(app / "new.txt"));
  EXPECT_FALSE(fs::exists(app / "data")) << "the old build's files were mixed in";
  EXPECT_FALSE(fs::exists(runner.home() / "apps/.staging/app"));
}

}  // namespace
}  // namespace norv::install
