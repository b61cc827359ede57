/*
 * Starts a Node script as a child process, learns its port from its standard output and keeps a
 * thread reading its standard error. The constructor returns only once a port has arrived, and
 * otherwise throws with the reason and the errors. mutex_ guards the errors and the three state
 * flags, which decide whether an exit is a failed start, a wanted stop or something to report to
 * the current ExitWatch. stop() ends the child first and then joins the thread.
 */
#include "support/node_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/test_ca.hpp"

namespace norv::test {

namespace {

constexpr size_t kept_errors = 16 * 1024;

// Guards the watch pointer and is held during the callback, so a callback must not create or
// destroy an ExitWatch.
std::mutex watch_mutex;
std::function<void(const std::string&)>* watch = nullptr;

// Blocks until the child ends and reaps it, so the caller must forget the pid afterwards.
std::string how_it_ended(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "it ended";
  if (WIFEXITED(status)) return "it exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was killed by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

}  // namespace

NodePeer::ExitWatch::ExitWatch(std::function<void(const std::string& why)> on_exit) {
  std::lock_guard lock(watch_mutex);
  watch = new std::function<void(const std::string&)>(std::move(on_exit));
}

// Taking the lock waits for a callback in progress, so what it captured is not used after this
// returns.
NodePeer::ExitWatch::~ExitWatch() {
  std::lock_guard lock(watch_mutex);
  delete watch;
  watch = nullptr;
}

NodePeer::NodePeer(const std::string& script_path, std::vector<std::string> args) : script_(script_path) {
  const auto& cert = TestCa::shared().localhost();
  std::vector<std::string> argv{"node", script_path, "--cert=" + cert.cert.string(), "--key=" + cert.key.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string extra_ca = "NODE_EXTRA_CA_CERTS=" + TestCa::shared().ca_file().string();
  // Close-on-exec keeps the original pipe ends out of the script; the dup2 copies on 0, 1 and 2
  // lack the flag and stay open.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Dies with the test process, whatever way that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid shows that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::putenv(const_cast<char*>(extra_ca.c_str()));
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  stdin_fd_ = in[1];
  // Reading starts before the wait for the port, so a peer with much to say on standard error does
  // not block on a full pipe.
  reader_ = std::thread([this, fd = err[0]] { read_errors(fd); });

  // Until the port line, or the peer's end: a peer that exits says so at once.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  // The line may come in pieces: "80" and then "80\n" make port 8080.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  {
    // Checking exited_ and setting started_ under one lock means an exit is either thrown here or
    // left to the reader to report, not both.
    std::lock_guard lock(mutex_);
    started_ = port_ > 0 && !exited_;
  }
  if (!started_) {
    std::string how;
    if (ended) {
      how = how_it_ended(pid_);
      pid_ = -1;
    } else {
      how = port_ > 0 ? "it exited right after starting" : "it printed no port within 30 s";
    }
    // Joining the reader here lets errors() below include its last output.
    stop();
    throw std::runtime_error("node " + script_path + " did not start (" + how + "); its errors:\n" + errors());
  }
}

NodePeer::~NodePeer() { stop(); }

std::string NodePeer::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

void NodePeer::read_errors(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Passed on as before, so the test's own output still shows it.
    (void)!::write(2, buf, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    errors_.append(buf, static_cast<size_t>(n));
    // Drops the oldest bytes: 17000 held against a limit of 16384 loses the first 616.
    if (errors_.size() > kept_errors) errors_.erase(0, errors_.size() - kept_errors);
  }
  ::close(fd);
  std::string why;
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
    if (!started_ || stopping_) return;
    why = "the test peer node " + script_ + " exited on its own; its errors:\n" + errors_;
  }
  // mutex_ is already released, so the callback can call errors() without a deadlock.
  std::lock_guard lock(watch_mutex);
  if (watch) (*watch)(why);
}

void NodePeer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before the child is signalled, so the reader takes the exit as wanted.
    stopping_ = true;
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
}

}  // namespace norv::test
