#pragma once
// Small text helpers of the catalogue readers.
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace norv::catalog {

// Removes the characters Unicode marks White_Space from both ends.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty after trimming.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The feed-kind words are ASCII, and no other character lower-cases to an
// ASCII letter those words hold.
using norv::ascii_lower;

}  // namespace norv::catalog
