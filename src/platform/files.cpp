/*
 * Writes and reads files through POSIX descriptors and reports failures as a Status or Result,
 * with os_error_text wording the errno values. The writers all send their bytes through write_all,
 * and differ in how they open the file and in whether a rename puts it in place. The readers loop
 * until read returns 0, starting over when a signal interrupts a call. Some functions close their
 * descriptor by hand on each path, while others leave early returns to the Fd guard.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace norv::platform {

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string text(msg);
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return fmt::format("{} (os error {})", text, err);
}

namespace {
// For "a.txt" this gives ".a.txt.", 16 hex digits and ".tmp". Each thread seeds its own generator,
// so no lock is needed.
std::string unique_temp_name(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.{:016x}.tmp", target.filename().string(), rng());
}

// write may take fewer bytes than asked: if it takes 4 of 10, the next round sends the remaining
// 6. Empty input succeeds without a call.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}
}  // namespace

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const WriteOptions& options) {
  std::filesystem::path dir = target.parent_path();
  std::filesystem::path temp =
      dir / (options.temp_name.empty() ? unique_temp_name(target) : options.temp_name);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  // A unique name must not exist yet, so O_EXCL refuses a collision. A fixed name may be left over
  // from an earlier run, so it is emptied and reused.
  flags |= options.temp_name.empty() ? O_EXCL : O_TRUNC;
  int fd = ::open(temp.c_str(), flags, options.mode);
  if (fd < 0) return fail(os_error_text(errno));
  auto cleanup = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  if (auto st = write_all(fd, bytes); !st) {
    ::close(fd);
    ::unlink(temp.c_str());
    return st;
  }
  // The umask can narrow the mode given to open, and a reused temporary file keeps its old one, so
  // the exact mode is set here.
  if (::fchmod(fd, options.mode) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return cleanup(err);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (options.sync && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return cleanup(err);
  }
  if (::close(fd) != 0) return cleanup(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return cleanup(errno);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds the limit: with a limit of 10, 8 bytes held
    // and 3 read, 11 fails.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(fmt::format("file is larger than {} bytes", max_bytes));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
// Closes its descriptor on scope exit; -1 means it owns nothing.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes) {
  // O_NONBLOCK keeps a FIFO planted at path from stalling us; it has no
  // effect on regular files.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  Fd f{::open(path.c_str(), flags, 0644)};
  // With O_NOFOLLOW, ELOOP signals a link at path. unlink removes the link and not what it points
  // to, and O_EXCL makes the second open fail if something has taken the name since.
  if (f.fd < 0 && errno == ELOOP) {
    if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
    f.fd = ::open(path.c_str(), flags | O_EXCL, 0644);
  }
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  if (auto written = write_all(f.fd, bytes); !written) return written;
  // Taken out of the guard so that the descriptor is closed once and the result of close can be
  // reported.
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(os_error_text(EFBIG));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    // The file can grow after fstat, so the limit is enforced again on the bytes actually read.
    if (out.size() + static_cast<size_t>(n) > max_bytes) return fail(os_error_text(EFBIG));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return OutputFile(fd);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  return write_all(fd_, bytes);
}

Status OutputFile::close() {
  // fd_ is cleared before closing, so neither the destructor nor a second call closes the same
  // number again, even when close fails.
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return fail(os_error_text(EBADF));
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

Status read_in_chunks(const std::filesystem::path& path, size_t chunk,
                      const std::function<void(std::string_view)>& sink) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(os_error_text(errno));
  std::string buf(chunk, '\0');
  for (;;) {
    ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    // The view points into buf, which the next read overwrites, so sink must copy what it wants to
    // keep.
    sink(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
}

}  // namespace norv::platform
