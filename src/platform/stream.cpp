/*
 * Writes text to a stream and turns a failed write or flush into an error. A scoped signal hold
 * surrounds both calls and ends after the error text has been built. The descriptor guard and the
 * terminal test work independently of it.
 */
#include "platform/stream.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/files.hpp"

namespace norv::platform {

namespace {

// Holds SIGPIPE back on this thread for the length of a write, and takes
// away the one the write raised, so the write reports EPIPE instead.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    // Asked before blocking: a SIGPIPE that was already waiting is not this write's, and the
    // destructor leaves it pending.
    already_pending_ = pending();
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHold() {
    // Must come before the mask is restored, or the waiting signal would be delivered then and
    // could end the process.
    if (!already_pending_ && pending()) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;
 private:
  static bool pending() {
    sigset_t set;
    sigemptyset(&set);
    return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t pipe_{}, old_{};
  bool already_pending_ = false;
};

}  // namespace

Status write_stream(std::FILE* f, std::string_view text) {
  PipeSignalHold hold;
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = errno;
  // A short text may only reach the buffer in fwrite, so a full disk can first show here.
  if (std::fflush(f) != 0) {
    ok = false;
    if (err == 0) err = errno;
  }
  if (ok) return {};
  std::clearerr(f);
  return fail(os_error_text(err != 0 ? err : EIO));
}

void guard_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number: with 0 open and 1 closed it returns 1, and no dup2 is
    // needed.
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder < 0) return;
    if (placeholder != fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

bool is_terminal(std::FILE* f) {
  const int fd = f != nullptr ? ::fileno(f) : -1;
  return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace norv::platform
