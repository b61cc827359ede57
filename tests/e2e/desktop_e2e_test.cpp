// The real program on a private X display and session bus, driven the way a
// user and a desktop drive it: the window, the start into the tray, links
// from a second start, the shortcut, closing into the tray and the tray menu.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

// What a window manager sends when the user clicks a window's close button.
bool ask_window_to_close(const std::string& id);

#ifndef SHELL_PROBE
#error "SHELL_PROBE must name the shell probe program"
#endif

#ifndef SHOT_DIR
#error "SHOT_DIR must name the folder for screenshots"
#endif

#if !defined(BUILD_DIR) || !defined(SOURCE_DIR) || !defined(CMAKE_PROGRAM)
#error "BUILD_DIR, SOURCE_DIR and CMAKE_PROGRAM must name the build, its sources and cmake"
#endif

namespace norv::test {
namespace {

using namespace std::chrono_literals;

const std::string bus_name = "digital.norv.suite";
const std::string tray_menu = "/org/ayatana/NotificationItem/main_tray/Menu";
const std::string ask_link = "norvsuite://ask/brenic";

// Polls until ok() holds; the limits are generous and nothing is timed.
bool eventually(const std::function<bool()>& ok, std::chrono::seconds limit = 90s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ok();
}

// A tool of the test's own session (DISPLAY and the bus come from XSession).
platform::ProcessResult tool(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv, {.timeout = 30s});
  return r ? *r : platform::ProcessResult{};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string read_proc(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct Proc {
  pid_t pid;
  std::vector<std::string> argv;
  bool is_suite;  // the built norv-suite itself, not a helper it started
};

// Windows named like ours, mapped ones only when visible.
std::vector<std::string> suite_windows(bool visible) {
  std::vector<std::string> argv{"xdotool", "search"};
  if (visible) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", "^Norv Suite$"});
  return lines_of(tool(argv).out);
}

// A real StatusNotifier tray on the test's display and bus: the watcher and
// a standalone host that registers with it. Ended with the test.
class TrayHost {
 public:
  static std::optional<std::string> missing() {
    for (const char* t : {"status-notifier-watcher", "gtk-sni-tray-standalone"}) {
      if (find_program(t).empty()) return std::string(t) + " is not installed (scripts/install-deps installs it)";
    }
    return std::nullopt;
  }
  bool start() {
    for (const char* t : {"status-notifier-watcher", "gtk-sni-tray-standalone"}) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp(t, t, static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid < 0) return false;
      pids_.push_back(pid);
      if (pids_.size() == 1 && !eventually([] { return watcher_answers(); }, 30s)) return false;
    }
    return eventually([] { return host_registered(); }, 30s);
  }
  ~TrayHost() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) {
      int s = 0;
      ::waitpid(pid, &s, 0);
    }
  }

 private:
  static platform::ProcessResult property() {
    auto r = tool({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                   "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                   "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"});
    return r;
  }
  static bool watcher_answers() { return property().success(); }
  static bool host_registered() { return property().out == "(<true>,)\n"; }
  std::vector<pid_t> pids_;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : {"xdotool", "xwininfo", "gdbus"}) {
      if (find_program(t).empty()) {
        GTEST_SKIP() << t << " is not installed (scripts/install-deps installs it); the desktop tests need it";
      }
    }
    std::string why;
    if (!XSession::get(why)) GTEST_SKIP() << why;
    // The copy the program starts of itself becomes our child once its
    // starter has gone, so it can be waited for and never outlives the test.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const auto& home = runner_.home();
    for (const char* sub : {"run", "cache", "config", "data", "local"}) {
      std::filesystem::create_directories(home / sub);
      ::chmod((home / sub).c_str(), 0700);
    }
    runner_.env("XDG_RUNTIME_DIR", (home / "run").string())
        .env("XDG_CACHE_HOME", (home / "cache").string())
        .env("DISPLAY", std::getenv("DISPLAY"))
        .env("DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        .env("GDK_BACKEND", "x11")
        .env("NO_AT_BRIDGE", "1")
        .env("GIO_USE_VFS", "local")
        .env("GSETTINGS_BACKEND", "memory")
        .env("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        .env("LIBGL_ALWAYS_SOFTWARE", "1");
    // WebKit's sandbox refuses to run as root; only the tests run that way.
    if (::geteuid() == 0) runner_.env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    for (const char* pass : {"LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) runner_.env(pass, v);
    }
    suite_ = std::filesystem::canonical(BinaryRunner::binary());
  }

  void TearDown() override { end_everything(); }

  // Starts the binary with its output in a log of the test's home.
  pid_t start(const std::vector<std::string>& args) { return start_program(BinaryRunner::binary(), args); }

  pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (const auto& [k, v] : runner_.environment()) env.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string log = (runner_.home() / ("run-" + std::to_string(started_.size()) + ".log")).string();
    std::string dir = runner_.home().path().string();

    pid_t pid = ::fork();
    if (pid == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // The wait status once the child has ended within the limit.
  std::optional<int> wait_end(pid_t pid, std::chrono::seconds limit = 90s) {
    std::optional<int> status;
    eventually(
        [&] {
          int s = 0;
          if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
          return status.has_value();
        },
        limit);
    return status;
  }

  static bool running(pid_t pid) {
    int s = 0;
    return ::waitpid(pid, &s, WNOHANG) == 0;
  }

  // Every live process started with this test's home: ours and what they started.
  std::vector<Proc> our_processes() const {
    const std::string mark = "HOME=" + runner_.home().path().string();
    std::vector<Proc> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = std::stoi(name);
      if (pid == ::getpid()) continue;
      bool ours = false;
      for (const auto& var : split_nul(read_proc(e.path() / "environ"))) ours = ours || var == mark;
      if (!ours) continue;
      std::error_code exe_ec;
      auto exe = std::filesystem::read_symlink(e.path() / "exe", exe_ec);
      found.push_back({pid, split_nul(read_proc(e.path() / "cmdline")), !exe_ec && exe == suite_});
    }
    return found;
  }

  std::vector<Proc> suites() const {
    std::vector<Proc> out;
    for (auto& p : our_processes()) {
      if (p.is_suite) out.push_back(p);
    }
    return out;
  }

  // The tray menu answers once setup has run (the shortcut is registered before it).
  std::string tray_layout() {
    auto r = tool({"gdbus", "call", "--session", "--dest", bus_name, "--object-path", tray_menu, "--method",
                   "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    return r.success() ? r.out : std::string();
  }
  bool tray_ready() { return tray_layout().find("'Quit Norv Suite'") != std::string::npos; }

  // Starts the program with its window, waits for the window and its tray
  // icon, then closes the window: that process ends with status 0.
  void start_then_close_its_window(pid_t& first) {
    first = start({});
    std::vector<std::string> ids;
    ASSERT_TRUE(eventually([&] { return !(ids = suite_windows(true)).empty(); })) << logs();
    ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
    ASSERT_TRUE(ask_window_to_close(ids[0]));
    auto ended = wait_end(first);
    ASSERT_TRUE(ended) << logs();
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended << "\n" << logs();
  }

  void click_tray_item(const std::string& label) {
    std::string layout = tray_layout();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(layout, m, std::regex(R"(\((\d+), \{[^}]*'label': <')" + label + "'>")))
        << layout;
    auto r = tool({"gdbus", "call", "--session", "--dest", bus_name, "--object-path", tray_menu, "--method",
                   "com.canonical.dbusmenu.Event", "--", m[1], "clicked", "<0>", "0"});
    ASSERT_TRUE(r.success()) << r.err;
  }

  // No mapped window shows up for a while after setup has run.
  bool stays_hidden() {
    return !eventually([] { return !suite_windows(true).empty(); }, 3s);
  }

  std::string logs() const {
    std::string all;
    for (size_t i = 0; i < started_.size(); ++i) {
      all += "--- run " + std::to_string(i) + "\n" + read_proc(runner_.home() / ("run-" + std::to_string(i) + ".log"));
    }
    return all;
  }

  void end_everything() {
    for (pid_t pid : started_) {
      if (running(pid)) ::kill(pid, SIGKILL);
      int s = 0;
      ::waitpid(pid, &s, 0);
    }
    // What they started (the copy in the tray, WebKit's helpers).
    for (int round = 0; round < 50; ++round) {
      auto left = our_processes();
      if (left.empty()) break;
      for (const auto& p : left) ::kill(p.pid, SIGKILL);
      for (const auto& p : left) {
        int s = 0;
        ::waitpid(p.pid, &s, 0);  // ours since we are the subreaper; others just end
      }
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(our_processes().empty()) << "processes were left behind";
  }

  BinaryRunner runner_;
  std::filesystem::path suite_;
  std::vector<pid_t> started_;
};

TEST_F(DesktopTest, StartWithoutArgumentsOpensTheWindowWithItsPage) {
  pid_t app = start({});
  std::vector<std::string> ids;
  ASSERT_TRUE(eventually([&] { return !(ids = suite_windows(true)).empty(); })) << logs();
  ASSERT_EQ(ids.size(), 1u);
  std::string info = tool({"xwininfo", "-id", ids[0]}).out;
  EXPECT_NE(info.find("Width: 1120\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 760\n"), std::string::npos) << info;
  EXPECT_TRUE(running(app)) << logs();
  // Docks match the window to its desktop entry by class.
  std::string wm_class = tool({"xprop", "-id", ids[0], "WM_CLASS"}).out;
  EXPECT_EQ(wm_class, "WM_CLASS(STRING) = \"digital.norv.suite\", \"digital.norv.suite\"\n");
  // What the page caches goes to the cache folder, its stores to the data folder.
  EXPECT_TRUE(std::filesystem::is_directory(runner_.home() / "cache/digital.norv.suite/webview")) << logs();
  EXPECT_TRUE(std::filesystem::is_directory(runner_.home() / "local/digital.norv.suite/webview/data")) << logs();
  EXPECT_FALSE(std::filesystem::exists(runner_.home() / "local/digital.norv.suite/webview/cache")) << logs();

  if (find_program("import").empty() || find_program("convert").empty()) {
    std::cout << "imagemagick is not installed: no screenshot\n";
    return;
  }
  // The page has drawn once the window shows more than one colour.
  const std::string window_shot = (runner_.home() / "window.png").string();
  bool drawn = eventually([&] {
    if (!tool({"import", "-window", ids[0], window_shot}).success()) return false;
    auto colours = tool({"convert", window_shot, "-format", "%k", "info:"}).out;
    return !colours.empty() && std::atoi(colours.c_str()) > 1;
  });
  const std::string shot = std::string(SHOT_DIR) + "/desktop-window.png";
  auto taken = tool({"import", "-window", "root", shot});
  EXPECT_TRUE(drawn) << "the window stayed one colour\n" << logs();
  EXPECT_TRUE(taken.success()) << taken.err;
  std::cout << "screenshot: " << shot << "\n";
  EXPECT_TRUE(running(app)) << logs();
}

TEST_F(DesktopTest, BackgroundStartStaysInTheTrayUntilALinkArrives) {
  pid_t first = start({"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  EXPECT_TRUE(stays_hidden()) << logs();
  EXPECT_TRUE(running(first)) << logs();

  pid_t second = start({ask_link});
  auto ended = wait_end(second);
  ASSERT_TRUE(ended) << logs();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended << "\n" << logs();

  EXPECT_TRUE(eventually([] { return suite_windows(true).size() == 1; })) << logs();
  EXPECT_TRUE(running(first)) << logs();
}

TEST_F(DesktopTest, ShortcutBringsUpTheWindowOfATrayStart) {
  pid_t app = start({"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  ASSERT_TRUE(suite_windows(true).empty());
  // Pressed again while nothing shows, in case the grab lands after the first.
  bool shown = eventually([] {
    tool({"xdotool", "key", "alt+shift+space"});
    return eventually([] { return !suite_windows(true).empty(); }, 3s);
  });
  EXPECT_TRUE(shown) << logs();
  EXPECT_TRUE(running(app)) << logs();
}

TEST_F(DesktopTest, ClosingTheWindowRelaunchesIntoTheTray) {
  if (auto why = TrayHost::missing()) GTEST_SKIP() << *why;
  TrayHost host;
  ASSERT_TRUE(host.start()) << "the tray host did not register";
  pid_t first = 0;
  ASSERT_NO_FATAL_FAILURE(start_then_close_its_window(first));

  // The copy in the tray: the same program with "--background" alone.
  std::vector<Proc> copies;
  ASSERT_TRUE(eventually([&] { return !(copies = suites()).empty(); })) << logs();
  ASSERT_EQ(copies.size(), 1u) << logs();
  EXPECT_EQ(copies[0].argv.size(), 2u);
  EXPECT_EQ(copies[0].argv.back(), "--background");
  EXPECT_NE(copies[0].pid, first);
  // It takes over the name and the tray once the first has gone, and shows nothing.
  EXPECT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  EXPECT_TRUE(stays_hidden()) << logs();

  const pid_t copy = copies[0].pid;
  ASSERT_EQ(::kill(copy, SIGTERM), 0);
  EXPECT_TRUE(wait_end(copy)) << "the copy in the tray did not end";
  EXPECT_TRUE(eventually([&] { return suites().empty(); })) << logs();
}

// A desktop with no tray host (no StatusNotifier watcher on the bus):
// closing the window ends the program and starts no copy, and a start for
// the tray says once that it cannot stay in one.
TEST_F(DesktopTest, WithoutATrayHostClosingTheWindowEndsTheProgram) {
  pid_t first = 0;
  ASSERT_NO_FATAL_FAILURE(start_then_close_its_window(first));
  std::vector<std::string> ids;
  EXPECT_FALSE(eventually([&] { return !suites().empty(); }, 3s)) << logs();

  pid_t background = start({"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  const std::string line =
      "[window] no tray here to stay in: Norv Suite runs without a window until it is started again, and ends when "
      "its window is closed\n";
  ASSERT_TRUE(eventually([&] { return logs().find(line) != std::string::npos; })) << logs();
  EXPECT_TRUE(stays_hidden()) << logs();
  std::string all = logs();
  EXPECT_EQ(all.find(line), all.rfind(line)) << all;
  EXPECT_EQ(all.find("no tray host answered"), std::string::npos) << all;

  // A second start brings its window up, and closing that window ends it.
  pid_t second = start({});
  ASSERT_TRUE(wait_end(second)) << logs();
  ASSERT_TRUE(eventually([&] { return !(ids = suite_windows(true)).empty(); })) << logs();
  ASSERT_TRUE(ask_window_to_close(ids[0]));
  auto last = wait_end(background);
  ASSERT_TRUE(last) << logs();
  EXPECT_TRUE(WIFEXITED(*last) && WEXITSTATUS(*last) == 0) << "status " << *last << "\n" << logs();
  EXPECT_TRUE(eventually([&] { return suites().empty(); })) << logs();
}

TEST_F(DesktopTest, TrayMenuOpensTheWindowAndQuitsWithoutARelaunch) {
  pid_t app = start({"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  ASSERT_TRUE(suite_windows(true).empty());

  click_tray_item("Open Norv Suite");
  EXPECT_TRUE(eventually([] { return suite_windows(true).size() == 1; })) << logs();

  click_tray_item("Quit Norv Suite");
  auto ended = wait_end(app);
  ASSERT_TRUE(ended) << logs();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended << "\n" << logs();
  EXPECT_TRUE(stays_hidden());
  EXPECT_TRUE(suites().empty()) << logs();
}

TEST_F(DesktopTest, TheProcessKeepsItsNameForPsAndPgrep) {
  pid_t app = start({"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  EXPECT_EQ(read_proc("/proc/" + std::to_string(app) + "/comm"), "norv-suite\n");
  if (!find_program("pgrep").empty()) {
    auto found = lines_of(tool({"pgrep", "-x", "norv-suite"}).out);
    EXPECT_NE(std::find(found.begin(), found.end(), std::to_string(app)), found.end()) << tool({"ps", "-e"}).out;
  }
  EXPECT_TRUE(running(app)) << logs();
}

TEST_F(DesktopTest, APlainSecondStartBringsUpTheFirstsWindowAndEnds) {
  pid_t first = start({"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  ASSERT_TRUE(stays_hidden()) << logs();

  pid_t second = start({});
  auto ended = wait_end(second, 30s);
  ASSERT_TRUE(ended) << "the second start kept running\n" << logs();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended << "\n" << logs();
  EXPECT_TRUE(eventually([] { return suite_windows(true).size() == 1; })) << logs();
  EXPECT_TRUE(running(first)) << logs();
  EXPECT_EQ(suites().size(), 1u) << logs();
}

TEST_F(DesktopTest, WithoutADisplayTheStartEndsWithTheProgramsFailureLine) {
  runner_.unset("DISPLAY");
  auto r = runner_.run({}, 60);
  EXPECT_EQ(r.exit_code, 101) << r.out << r.err;
  EXPECT_EQ(r.err, "error while running Norv Suite: cannot open display: (none)\n");
  EXPECT_EQ(r.out, "");
}

// The window's shell is a module of its own: a copy of the program without
// it still answers its verbs and says plainly why no window opens.
TEST_F(DesktopTest, AProgramAwayFromItsWindowModuleSaysWhyNoWindowOpens) {
  const std::filesystem::path lone = runner_.home().path() / "lone" / "norv-suite";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(suite_, lone);
  platform::RunOptions in_home{.clear_env = true, .timeout = std::chrono::seconds(60)};
  for (const auto& [k, v] : runner_.environment()) in_home.env.emplace_back(k, v);

  auto version = platform::run_process({lone.string(), "--version"}, in_home);
  ASSERT_TRUE(version) << version.error();
  EXPECT_TRUE(version->success()) << version->err;
  EXPECT_FALSE(version->out.empty());

  auto window = platform::run_process({lone.string()}, in_home);
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(window->exit_code, 2) << window->out << window->err;
  EXPECT_TRUE(window->err.starts_with("the desktop window cannot open: the desktop shell was not found (looked for " +
                                      (lone.parent_path() / "norv-suite-gtk.so").string()))
      << window->err;
  EXPECT_TRUE(window->err.ends_with("; use --help for the command-line verbs\n")) << window->err;
  EXPECT_TRUE(suite_windows(true).empty());
}

TEST_F(DesktopTest, AShortcutHeldByAnotherProgramIsDroppedWithoutAWord) {
  auto grabbed = runner_.home() / "grabbed";
  auto holder = platform::spawn_detached({SHELL_PROBE, "--grab", "Alt+Shift+Space", grabbed.string()});
  ASSERT_TRUE(holder) << holder.error();
  bool held = eventually([&] { return std::filesystem::exists(grabbed); }, 30s);
  pid_t app = held ? start({"--background"}) : -1;
  bool ready = held && eventually([&] { return tray_ready(); });
  ::kill(*holder, SIGTERM);
  int holder_status = 0;
  ::waitpid(*holder, &holder_status, 0);  // ours: we are the subreaper
  ASSERT_TRUE(held) << "the other program did not take the shortcut";
  ASSERT_TRUE(ready) << logs();
  EXPECT_TRUE(running(app)) << logs();
  EXPECT_EQ(logs().find("Binding"), std::string::npos) << logs();
}

// Installed into the user's own prefix, the program is what the desktop opens
// for norvsuite: links, and a link opened through xdg-open reaches the copy
// that is already running.
TEST_F(DesktopTest, AnInstallIntoTheHomeTakesNorvsuiteLinksThroughXdgOpen) {
  for (const char* t : {"xdg-open", "xdg-mime", "update-desktop-database"}) {
    if (find_program(t).empty()) GTEST_SKIP() << t << " is not installed (scripts/install-deps installs it)";
  }
  const std::filesystem::path home = runner_.home().path();
  const std::filesystem::path prefix = home / ".local";
  runner_.env("XDG_DATA_HOME", (prefix / "share").string())
      .env("XDG_CONFIG_HOME", (home / ".config").string());
  platform::RunOptions in_home{.clear_env = true, .timeout = std::chrono::seconds(120)};
  for (const auto& [k, v] : runner_.environment()) in_home.env.emplace_back(k, v);

  auto installed = platform::run_process({CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix.string()}, in_home);
  ASSERT_TRUE(installed && installed->success()) << (installed ? installed->out + installed->err : installed.error());

  // The program (with its window's module), its entry, its icons, its
  // description, manual page, copyright and changelog; nothing else.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(prefix)) {
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), prefix).string());
  }
  size_t icons = 0;
  std::error_code none;  // no icons folder: no icons
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(SOURCE_DIR) / "icons" / "suite", none)) {
    // "@2x" files are copies of a larger size, which the theme holds once.
    if (e.path().filename().string().find("@2x") != std::string::npos) continue;
    icons += e.path().extension() == ".png" || e.path().extension() == ".svg";
  }
  size_t installed_icons = 0;
  for (const auto& f : files) {
    bool icon = f.starts_with("share/icons/hicolor/") && f.find("/apps/digital.norv.suite.") != std::string::npos;
    bool expected = f == "bin/norv-suite" || f == GTK_MODULE_INSTALLED || f == "share/applications/digital.norv.suite.desktop" ||
                    f == "share/applications/mimeinfo.cache" || f == "share/metainfo/digital.norv.suite.metainfo.xml" ||
                    f == "share/man/man1/norv-suite.1.gz" || f == "share/doc/norv-suite/copyright" ||
                    f == "share/doc/norv-suite/changelog.gz" || icon;
    EXPECT_TRUE(expected) << "installed unexpectedly: " << f;
    installed_icons += icon;
  }
  EXPECT_EQ(installed_icons, icons);
  const std::string entry = read_proc(prefix / "share/applications/digital.norv.suite.desktop");
  EXPECT_NE(entry.find("\nExec=" + (prefix / "bin/norv-suite").string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/norvsuite;\n"), std::string::npos) << entry;

  auto handler = platform::run_process({"xdg-mime", "query", "default", "x-scheme-handler/norvsuite"}, in_home);
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->out, "digital.norv.suite.desktop\n") << handler->err;

  pid_t first = start_program(prefix / "bin/norv-suite", {"--background"});
  ASSERT_TRUE(eventually([&] { return tray_ready(); })) << logs();
  EXPECT_TRUE(suite_windows(true).empty());

  auto opened = platform::run_process({"xdg-open", "norvsuite://ask/tavro"}, in_home);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->success()) << opened->out << opened->err;
  EXPECT_TRUE(eventually([] { return suite_windows(true).size() == 1; })) << logs();
  EXPECT_TRUE(running(first)) << logs();
}

}  // namespace
}  // namespace norv::test
