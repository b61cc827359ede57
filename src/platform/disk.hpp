#pragma once
// Volumes and the small files the installed-apps code keeps beside the apps.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

// Bytes the current user may still write on the volume holding path.
Result<uint64_t> free_bytes_for_user(const std::filesystem::path& path);

// Writes bytes to path in place (created or truncated), never through a
// symbolic link: a link at path is removed and a fresh file created.
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Reads a regular file of at most max_bytes without blocking on anything
// else (a FIFO or device at path is refused).
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace norv::platform
