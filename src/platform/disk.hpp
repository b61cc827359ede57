#pragma once
// Volumes. (Reading and writing files is in platform/files.)
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace norv::platform {

// Bytes the current user may still write on the volume holding path.
Result<uint64_t> free_bytes_for_user(const std::filesystem::path& path);

}  // namespace norv::platform
