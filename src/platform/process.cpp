#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace norv::platform {

namespace {

struct CArgv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  explicit CArgv(const std::vector<std::string>& items) : store(items) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  char** get() { return ptrs.data(); }
};

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                            bool clear) {
  std::vector<std::string> out;
  for (char** e = clear ? nullptr : environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view key = kv.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

void drain(int fd, std::string& sink, bool& open) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    sink.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

Result<ProcessResult> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return fail("no program to run");
  UniqueFd out_read, out_write, err_read, err_write;
  if (options.capture) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    out_read.reset(p[0]);
    out_write.reset(p[1]);
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    err_read.reset(p[0]);
    err_write.reset(p[1]);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture) {
    posix_spawn_file_actions_adddup2(&fa, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  CArgv cargv(argv);
  CArgv cenv(merged_environment(options.env, options.clear_env));
  pid_t pid = -1;
  int rc = argv[0].find('/') == std::string::npos
               ? ::posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, cargv.get(), cenv.get())
               : ::posix_spawn(&pid, argv[0].c_str(), &fa, &attr, cargv.get(), cenv.get());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  out_write.reset();
  err_write.reset();
  if (rc != 0) return fail(os_error_text(rc));

  ProcessResult result;
  const bool bounded = options.timeout.has_value();
  const auto deadline = std::chrono::steady_clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
  if (options.capture) {
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
      pollfd fds[2];
      int n = 0;
      if (out_open) fds[n++] = {out_read.get(), POLLIN, 0};
      if (err_open) fds[n++] = {err_read.get(), POLLIN, 0};
      int wait_ms = -1;
      if (bounded) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::max<long>(0, left.count()));
      }
      int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        break;
      }
      for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == out_read.get()) drain(out_read.get(), result.out, out_open);
        else drain(err_read.get(), result.err, err_open);
      }
    }
    out_read.reset();
    err_read.reset();
  }
  int status = 0;
  for (;;) {
    int flags = 0;
    if (bounded && !result.timed_out) flags = WNOHANG;
    pid_t w = ::waitpid(pid, &status, flags);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return fail(os_error_text(errno));
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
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

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  return path;
}

}  // namespace norv::platform
