#pragma once
// The page files compiled into the program, each one Brotli stream, keyed
// by its path inside the page folder with a leading "/".
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace norv::context {

struct PageAsset {
  std::string_view path;  // "/index.html"
  const unsigned char* data = nullptr;
  size_t size = 0;          // stored bytes
  size_t decoded_size = 0;  // bytes once decoded
};

// Hashes of one HTML file's own inline scripts and styles.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

struct PageAssetTable {
  std::span<const PageAsset> files;  // in ascending order of path
  // "'sha256-…'" of every script file, ready for a policy's source list.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;

  const PageAsset* find(std::string_view key) const;
  // The script hashes followed by the page's own.
  std::vector<std::string> hashes_for(std::string_view html_key) const;
};

// Decodes a stored file into a new buffer.
Result<std::string> decode_asset(const PageAsset& asset);

// The media type of a served file, from its name and, for fonts, its bytes.
std::string_view content_type_for(std::string_view key, std::string_view bytes);

// The table the build made of dist-suite/.
const PageAssetTable& builtin_page_assets();

}  // namespace norv::context
