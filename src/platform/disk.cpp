/*
 * Answers two questions about a path from system calls alone, without changing the disk.
 */
#include "platform/disk.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"

namespace norv::platform {

Result<uint64_t> free_bytes_for_user(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  // f_bavail leaves out blocks reserved for privileged users and is counted in units of f_frsize.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool can_create_in(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Creating an entry needs both write and search permission on the folder.
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace norv::platform
