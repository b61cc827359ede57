#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace norv::platform {

FileLock::FileLock(const std::filesystem::path& lock_file) {
  for (;;) {
    fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    // A holder that removes the file on release leaves the waiters locking
    // a file no longer at that name: the lock counts only on the file there.
    struct stat held {}, named {};
    if (::fstat(fd_, &held) != 0) return;
    const bool gone = ::lstat(lock_file.c_str(), &named) != 0 ? errno == ENOENT
                                                              : held.st_dev != named.st_dev || held.st_ino != named.st_ino;
    if (!gone) return;
    ::close(fd_);
    fd_ = -1;
  }
}

RemovedLockFile::RemovedLockFile(const std::filesystem::path& lock_file) : file_(lock_file), lock_(lock_file) {}

RemovedLockFile::~RemovedLockFile() {
  // Removed while still held, so that no waiter takes it afterwards.
  if (lock_.held()) ::unlink(file_.c_str());
}

FileLock FileLock::try_take(const std::filesystem::path& lock_file) {
  FileLock lock;
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return lock;
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // As above: a file its holder removed on release no longer counts, and
  // taking it now would not keep out the next holder of the name.
  struct stat held {}, named {};
  if (rc != 0 || ::fstat(fd, &held) != 0 || ::lstat(lock_file.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace norv::platform
