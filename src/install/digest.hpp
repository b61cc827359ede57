#pragma once
// Checksums of downloaded builds.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/sha256.hpp"

namespace norv::install {

using norv::Sha256;

inline constexpr size_t hash_read_buffer = 1'048'576;

// The file's SHA-256 in lower-case hex, read in 1 MiB reads.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Trimmed, of equal length, equal ignoring ASCII case; an empty published value never matches.
bool sha256_matches(std::string_view published, std::string_view computed);

}  // namespace norv::install
