/*
 * Hashes a file piece by piece, so a large build need not fit in memory, and compares checksums as
 * text.
 */
#include "install/digest.hpp"

#include "install/text.hpp"
#include "platform/disk.hpp"

namespace norv::install {

Result<std::string> sha256_file(const std::filesystem::path& path) {
  Sha256 h;
  if (auto st = platform::read_in_chunks(path, hash_read_buffer, [&](std::string_view b) { h.update(b); }); !st) {
    return fail(st.error());
  }
  return h.hex();
}

bool sha256_matches(std::string_view published, std::string_view computed) {
  std::string p = trim(published), c = trim(computed);
  // Without the empty test, two blank values would count as a match.
  if (p.empty() || p.size() != c.size()) return false;
  return ascii_iequals(p, c);
}

}  // namespace norv::install
