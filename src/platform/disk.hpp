#pragma once
// Volumes and the small files the installed-apps code keeps beside the apps.
#include <cstdint>
#include <utility>
#include <filesystem>
#include <functional>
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

// A file written from the start, created or truncated, never through a link.
class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();
  Status write(std::string_view bytes);
  // Flushes and closes; a later write fails.
  Status close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads a file from the start in reads of up to chunk bytes, handing each
// to sink.
Status read_in_chunks(const std::filesystem::path& path, size_t chunk,
                      const std::function<void(std::string_view)>& sink);

}  // namespace norv::platform
