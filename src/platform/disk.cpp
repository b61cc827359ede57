#include "platform/disk.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/files.hpp"

namespace norv::platform {

Result<uint64_t> free_bytes_for_user(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace norv::platform
