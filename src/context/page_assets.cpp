/*
 * Looks up the page files built into the program, unpacks them and names their media type. Files
 * are stored Brotli-compressed and decoded on each call, with no cache of the results. The caller
 * finds an asset first, decodes it, then passes the decoded bytes to content_type_for, which
 * inspects them.
 */
#include "context/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "base/ascii.hpp"

namespace norv::context {

const PageAsset* PageAssetTable::find(std::string_view key) const {
  // The binary search relies on files being sorted by path; out of order, existing files could be
  // missed. It yields the first path not less than the key, hence the equality test below.
  auto it = std::ranges::lower_bound(files, key, {}, &PageAsset::path);
  if (it == files.end() || it->path != key) return nullptr;
  return &*it;
}

std::vector<std::string> PageAssetTable::hashes_for(std::string_view html_key) const {
  // Hashes common to all pages come first, then those of the matching page. A page without its own
  // list gets just the common ones.
  std::vector<std::string> out(script_hashes.begin(), script_hashes.end());
  for (const auto& page : page_hashes) {
    if (page.path == html_key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

Result<std::string> decode_asset(const PageAsset& asset) {
  std::string out(asset.decoded_size, '\0');
  // Carries the buffer's capacity in and the number of bytes written out. A file that decodes to
  // fewer bytes than recorded is refused as well.
  size_t decoded = asset.decoded_size;
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.decoded_size) {
    return fail("the stored page file " + std::string(asset.path) + " could not be decoded");
  }
  return out;
}

std::string_view content_type_for(std::string_view key, std::string_view bytes) {
  // The font signature wins over the file name, whatever the extension.
  if (bytes.starts_with("wOF2") || bytes.starts_with("wOFF")) return "application/font-woff";
  auto dot = key.rfind('.');
  auto slash = key.rfind('/');
  std::string ext;
  // The dot must follow the last slash: "/v1.2/readme" has no extension and ends as
  // "application/octet-stream", while "/A.PNG" is matched as "png".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) ext = ascii_lower(key.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"txt", "text/plain"},
      {"json", "application/json"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff"},
  };
  for (const auto& [name, type] : types) {
    if (ext == name) return type;
  }
  return "application/octet-stream";
}

}  // namespace norv::context
