#pragma once
// What an archive may hold before it is unpacked, and what the unpacked
// tree may hold after.
#include <filesystem>

#include "base/result.hpp"

namespace norv::install {

// Every entry of the archive must land inside the folder it is unpacked
// into: no "..", absolute names, drive letters, backslashes, special files
// or links that lead out, and nothing encrypted (its unpacking would stop
// to ask for a passphrase). "." and "./" name that folder itself.
Status check_archive_entries(const std::filesystem::path& archive);

// After unpacking, nothing in the tree may be a special file or a link
// whose target lies outside it, whatever the unpacker made of the names.
Status check_unpacked_tree(const std::filesystem::path& staging);

}  // namespace norv::install
