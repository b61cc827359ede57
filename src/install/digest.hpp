#pragma once
// SHA-256 through OpenSSL's EVP interface, which uses the CPU's SHA
// instructions where it has them.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::install {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hex digits; the hasher is spent afterwards.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr size_t hash_read_buffer = 1'048'576;

// The file's SHA-256 in lower-case hex, read in 1 MiB reads.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Trimmed, of equal length, equal ignoring ASCII case; an empty published value never matches.
bool sha256_matches(std::string_view published, std::string_view computed);

}  // namespace norv::install
