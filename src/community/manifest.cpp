/*
 * Hands the catalogue loader the manifest text built into the program.
 */
#include "community/manifest.hpp"

namespace norv::embedded {
std::string_view community_manifest();
}

namespace norv::community {

std::string_view manifest_text() { return embedded::community_manifest(); }

}  // namespace norv::community
