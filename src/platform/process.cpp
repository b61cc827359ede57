/*
 * Starts other programs with fork and exec and learns whether the start worked through a
 * close-on-exec report pipe: a successful exec closes it, a failed step writes an errno into it
 * first. One path stays with its child, gathering output under an optional deadline and then
 * reaping it. The other forks twice, so the program belongs to no one here and the caller has
 * nothing to reap. In both, the parent must close its own write end before reading the report, or
 * end of file would never come.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace norv::platform {

namespace {

// Owns copies of the strings and the pointer array exec wants. The pointers aim into store, so
// store must not change after construction, and a copied object would still point into the first
// one's strings.
struct CArgv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit CArgv(const std::vector<std::string>& items) : store(items) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char** get() { return ptrs.data(); }
};

// The child's whole session, and the child itself in case it is not yet
// the leader of one.
void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Inherited entries whose key is in extra are dropped, then extra is appended. With HOME=/root and
// PATH=/bin inherited and HOME set to /tmp, the result is PATH=/bin, HOME=/tmp.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                            bool clear) {
  std::vector<std::string> out;
  for (char** e = clear ? nullptr : environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    // An entry without '=' counts as all key, since substr takes npos as "to the end".
    std::string_view key = kv.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// Does one read per call, so after poll has reported the descriptor it does not wait for more. End
// of file or a real error clears open; an interrupted read leaves it set for another round.
void drain(int fd, std::string& sink, bool& open, size_t max) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    // With max 100, 90 bytes held and 30 read, 10 are kept. Reading goes on past the limit so that
    // the child does not block on a full pipe.
    if (sink.size() < max) sink.append(buf, std::min(static_cast<size_t>(n), max - sink.size()));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

namespace {

// The program file execve is given: argv[0] itself when it holds a slash,
// else the first executable file of that name on PATH. Found before fork,
// so the child only calls what is safe there.
std::optional<std::string> program_path(const std::string& name) {
  // Not checked here: if the file is missing, execve fails and the report pipe carries the error.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    struct stat st{};
    // The regular-file test matters because directories can pass X_OK as well.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

Result<ProcessResult> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return fail("no program to run");
  auto program = program_path(argv[0]);
  if (!program) return fail(os_error_text(ENOENT));
  UniqueFd out_read, out_write, err_read, err_write, report_read, report_write;
  auto open_pipe = [](UniqueFd& read_end, UniqueFd& write_end) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    return true;
  };
  if ((options.capture && (!open_pipe(out_read, out_write) || !open_pipe(err_read, err_write))) ||
      !open_pipe(report_read, report_write)) {
    return fail(os_error_text(errno));
  }
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd null_out(options.capture ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in || (!options.capture && !null_out)) return fail(os_error_text(errno));
  const int child_in = null_in.get();
  const int child_out = options.capture ? out_write.get() : null_out.get();
  const int child_err = options.capture ? err_write.get() : null_out.get();
  const int report = report_write.get();

  CArgv cargv(argv);
  CArgv cenv(merged_environment(options.env, options.clear_env));
  const std::string dir = options.cwd.string();
  const pid_t parent = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  // No signal handler of ours may run in the child between fork and exec.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Uses _exit so that the parent's exit handlers and unflushed stdio buffers are not run a
    // second time in the child.
    auto die = [&](int e) {
      (void)!::write(report, &e, sizeof e);
      ::_exit(127);
    };
    ::setsid();
    // Dies with the thread that waits for it; a parent already gone by now
    // would never send the signal, hence the check after asking for it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    if (::getppid() != parent) ::_exit(127);
    // Ignored signals stay ignored across exec, so they are reset here. This comes before
    // unblocking, or a pending signal could still reach one of our handlers.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 lack the close-on-exec flag, so these three survive exec while the
    // original pipe ends vanish.
    if (::dup2(child_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0) die(errno);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) die(errno);
    ::execve(program->c_str(), cargv.get(), cenv.get());
    die(errno);
  }
  // Saved at once, because the calls below may overwrite errno.
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  null_in.reset();
  null_out.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();
  if (pid < 0) return fail(os_error_text(fork_errno));
  int child_errno = 0;
  ssize_t got;
  do {
    // Blocks until exec succeeds (0 bytes) or a failed step sends its errno.
    got = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  report_read.reset();
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    // The child is exiting already; reaping it leaves no zombie behind.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(child_errno));
  }

  ProcessResult result;
  const bool bounded = options.timeout.has_value();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  if (options.capture) {
    bool out_open = true, err_open = true;
    // Runs until both streams close, not until the child exits, so a grandchild holding one open
    // prolongs it.
    while (out_open || err_open) {
      pollfd fds[2];
      int n = 0;
      if (out_open) fds[n++] = {out_read.get(), POLLIN, 0};
      if (err_open) fds[n++] = {err_read.get(), POLLIN, 0};
      int wait_ms = -1;
      if (bounded) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped because poll takes a negative time as "wait forever": 3 ms past the deadline
        // gives 0, not -3.
        wait_ms = static_cast<int>(std::max<long>(0, left.count()));
      }
      int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        result.timed_out = true;
        kill_child(pid);
        break;
      }
      for (int i = 0; i < n; ++i) {
        // A hang-up counts too: the read then returns 0 and closes the stream.
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == out_read.get()) drain(out_read.get(), result.out, out_open, options.max_output);
        else drain(err_read.get(), result.err, err_open, options.max_output);
      }
    }
    out_read.reset();
    err_read.reset();
  }
  int status = 0;
  for (;;) {
    int flags = 0;
    // Polls while a deadline is still to be enforced, as for a child without capture or one that
    // closed its output early. After the kill a blocking wait is enough.
    if (bounded && !result.timed_out) flags = WNOHANG;
    pid_t w = ::waitpid(pid, &status, flags);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return fail(os_error_text(errno));
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        kill_child(pid);
      } else {
        ::usleep(10000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// The middle process exits at once, so the program is re-parented. Messages are pairs: {pid, 0}
// before exec, {0, errno} on failure.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                             bool keep_output) {
  if (argv.empty()) return fail("no program to run");
  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls happen between fork and exec.
  CArgv cargv(argv);
  std::string dir = cwd.string();
  bool search = argv[0].find('/') == std::string::npos;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);

  pid_t first = ::fork();
  if (first < 0) return fail(os_error_text(errno));
  if (first == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t second = ::fork();
    if (second < 0) {
      int e = errno;
      int msg[2] = {0, e};
      (void)!::write(report[1], msg, sizeof msg);
      ::_exit(127);
    }
    if (second > 0) ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      if (!keep_output) {
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      // If a standard stream was closed, open may return 0, 1 or 2, which must then stay open.
      if (null_fd > 2) ::close(null_fd);
    }
    // Close everything else we hold so a launched app keeps no pipe of ours.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != report[1]) ::close(fd);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      int msg[2] = {0, errno};
      (void)!::write(report[1], msg, sizeof msg);
      ::_exit(127);
    }
    // Sent before exec, since nothing of this code runs after it succeeds; the parent's fork only
    // returned the middle process's pid.
    int me[2] = {static_cast<int>(::getpid()), 0};
    (void)!::write(report[1], me, sizeof me);
    if (search) ::execvp(cargv.ptrs[0], cargv.get());
    else ::execv(cargv.ptrs[0], cargv.get());
    int msg[2] = {0, errno};
    (void)!::write(report[1], msg, sizeof msg);
    ::_exit(127);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = -1;
  int err = 0;
  int msg[2];
  // Reads until end of file, because a pid may be followed by an error: {4711, 0} then {0, 2} sets
  // both, and err is checked first below.
  for (;;) {
    ssize_t n = ::read(report_read.get(), msg, sizeof msg);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof msg)) break;
    if (msg[0] != 0) child = msg[0];
    else err = msg[1];
  }
  report_read.reset();
  if (err != 0) return fail(os_error_text(err));
  if (child <= 0) return fail("the program could not be started");
  return child;
}

// Asks the kernel's link rather than argv[0], which whoever starts a program can set freely.
Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return path;
}

}  // namespace norv::platform
