/*
 * Gives the GTK tests a private X display, session bus and home folder, shared by the whole test
 * process. The first XSession::get() starts Xvfb, then dbus-daemon, each reporting its display or
 * address through a pipe on descriptor 3, and then points the process environment at them. Later
 * calls return the same session or the same reason for failure. A test environment hook stops the
 * session when the tests are over.
 */
#include "support/x_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace norv::test {

namespace {

// Starts argv with a pipe whose write end the child sees as fd 3; the child
// gets SIGTERM when this process dies.
pid_t start_with_pipe(const std::vector<std::string>& argv, int& read_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // dup2 onto the same number does nothing and would leave close-on-exec set, so in that case
    // the flag is cleared instead.
    if (fds[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(fds[1], 3);
    }
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // execv does not search PATH, so argv[0] must be a full path, such as one from find_program().
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; while it stayed open, read_line() would not see the
  // end of the pipe when the child exits.
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  read_end = fds[0];
  return pid;
}

// Reads one line from fd within the time limit.
std::string read_line(int fd, std::chrono::seconds limit) {
  // Takes over fd and closes it however the read goes. A timeout, an error or an early end returns
  // what has come so far, which is empty if nothing did.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

// Asks the process to end, waits for it and resets the caller's pid, so a second call does
// nothing.
void end(int& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

XSession* the_session = nullptr;

// A session that started is not deleted by get(), so its processes and folder need this hook to be
// cleaned up.
class SessionEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    if (the_session) the_session->stop();
  }
};

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] auto* const session_end = ::testing::AddGlobalTestEnvironment(new SessionEnd());

}  // namespace

std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Takes PATH entry by entry and skips empty ones: "/usr/bin::/bin" tries /usr/bin and then /bin.
  // The first executable match wins, and an empty path means there was none.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

XSession* XSession::get(std::string& why_not) {
  // A failed start is remembered too, so later tests get the reason at once instead of waiting
  // through the time limits again.
  static bool tried = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    auto* session = new XSession();
    if (session->start(reason)) {
      the_session = session;
    } else {
      // start() can fail halfway with Xvfb or the bus already running, and it leaves the cleanup
      // to this call.
      session->stop();
      delete session;
    }
  }
  why_not = reason;
  return the_session;
}

bool XSession::start(std::string& why_not) {
  auto xvfb = find_program("Xvfb");
  auto bus = find_program("dbus-daemon");
  if (xvfb.empty()) {
    why_not = "Xvfb is not installed (apt-get install xvfb); the GTK shell tests need a display";
    return false;
  }
  if (bus.empty()) {
    why_not = "dbus-daemon is not installed (apt-get install dbus); the GTK shell tests need a session bus";
    return false;
  }

  int fd = -1;
  // With -displayfd Xvfb picks a free display number itself and writes it to descriptor 3 once it
  // is ready. -noreset keeps the server from resetting when its last client leaves.
  xvfb_pid_ = start_with_pipe({xvfb.string(), "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                               "-noreset"},
                              fd);
  if (xvfb_pid_ < 0) {
    why_not = "could not start Xvfb";
    return false;
  }
  std::string number = read_line(fd, std::chrono::seconds(20));
  if (number.empty()) {
    why_not = "Xvfb did not report a display";
    return false;
  }
  // A reported 99 becomes the display name ":99".
  display_ = ":" + number;

  // --nofork keeps the daemon in the process started here, so bus_pid_ is the one to signal. fd
  // can be reused because read_line() has closed the first pipe.
  bus_pid_ = start_with_pipe({bus.string(), "--session", "--nofork", "--nopidfile", "--print-address=3"}, fd);
  if (bus_pid_ < 0) {
    why_not = "could not start dbus-daemon";
    return false;
  }
  std::string address = read_line(fd, std::chrono::seconds(20));
  if (address.empty()) {
    why_not = "dbus-daemon did not report an address";
    return false;
  }

  // The environment is changed only after the steps that can fail, so a failed start leaves the
  // process's variables as they were.
  std::string tmpl = (std::filesystem::temp_directory_path() / "norv-xsession-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    why_not = "mkdtemp failed";
    return false;
  }
  home_ = tmpl;
  for (const char* sub : {"run", "data", "cache", "config", "local"}) {
    // The runtime folder must be open to its owner alone; the others get the same mode.
    std::filesystem::create_directories(home_ / sub);
    ::chmod((home_ / sub).c_str(), 0700);
  }
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  ::setenv("LOCALAPPDATA", (home_ / "local").c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // WebKit's sandbox refuses to run as root; only the tests run that way.
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  return true;
}

void XSession::stop() {
  // The bus ends before the display. Cleared pids and an empty home_ make a repeated stop()
  // harmless, and after a partial start they skip what was not made.
  end(bus_pid_);
  end(xvfb_pid_);
  if (!home_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    home_.clear();
  }
}

}  // namespace norv::test
