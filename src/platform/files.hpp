#pragma once
// Documents are written whole: to a temporary name beside the target, then
// renamed over it, so a reader never sees half a file.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

struct WriteOptions {
  // A fixed temporary file name in the target's folder; empty picks a unique one.
  std::string temp_name;
  unsigned mode = 0644;
  bool sync = true;
};

// Writes bytes to a temporary file and renames it onto target. On any
// failure the temporary file is removed and the target is unchanged.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const WriteOptions& options = {});

// Reads a whole file, refusing one longer than max_bytes.
Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX);

}  // namespace norv::platform
