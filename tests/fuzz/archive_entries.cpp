// The check every archive passes before anything is unpacked, over any bytes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "install/unpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("norv-fuzz-archive-" + std::to_string(::getpid()) + ".zip");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)norv::install::check_archive_entries(file);
  return 0;
}
