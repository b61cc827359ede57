#pragma once
// Every file the program writes or reads whole goes through here. Documents
// are written whole: to a temporary name beside the target, then renamed
// over it, so a reader never sees half a file. The files kept beside
// installed apps are written in place, never through a link.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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
