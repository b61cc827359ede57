#pragma once
// An advisory lock on a lock file, held for the object's lifetime, so that
// two processes writing the same document take turns.
#include <filesystem>
#include <utility>

namespace norv::platform {

class FileLock {
 public:
  // Holds nothing.
  FileLock() = default;
  // Blocks until the lock is held. When the lock file cannot be opened
  // (a read-only folder), the object holds nothing; the write that follows
  // reports its own error.
  explicit FileLock(const std::filesystem::path& lock_file);
  // Takes the lock only when no one holds it; else (or when the lock file
  // cannot be opened) the object holds nothing. Never waits.
  static FileLock try_take(const std::filesystem::path& lock_file);
  ~FileLock();
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A lock whose file is removed when the lock ends, for a lock per item that
// would otherwise leave one file behind for every item ever locked.
class RemovedLockFile {
 public:
  explicit RemovedLockFile(const std::filesystem::path& lock_file);
  ~RemovedLockFile();
  RemovedLockFile(const RemovedLockFile&) = delete;
  RemovedLockFile& operator=(const RemovedLockFile&) = delete;
  bool held() const { return lock_.held(); }

 private:
  std::filesystem::path file_;
  FileLock lock_;
};

}  // namespace norv::platform
