#pragma once
// Volumes. (Reading and writing files is in platform/files.)
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "platform/files.hpp"

namespace norv::platform {

// Bytes the current user may still write on the volume holding path.
Result<uint64_t> free_bytes_for_user(const std::filesystem::path& path);

// Whether the current user may create entries in the existing folder dir
// (on a volume mounted for writing). Nothing is written to tell.
bool can_create_in(const std::filesystem::path& dir);

}  // namespace norv::platform
