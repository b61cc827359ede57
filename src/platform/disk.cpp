#include "platform/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace norv::platform {

Result<uint64_t> free_bytes_for_user(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

namespace {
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
  if (f.fd < 0 && errno == ELOOP) {
    if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
    f.fd = ::open(path.c_str(), flags | O_EXCL, 0644);
  }
  if (f.fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
  while (!bytes.empty()) {
    ssize_t n = ::write(f.fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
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
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status OutputFile::close() {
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
    sink(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
}

}  // namespace norv::platform
