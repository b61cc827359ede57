#pragma once
// Small text helpers of the catalogue readers.
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/text_clean.hpp"

namespace norv::catalog {

using norv::trim_white_space;

// True when the text is empty after trimming.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The feed-kind words are ASCII, and no other character lower-cases to an
// ASCII letter those words hold.
using norv::ascii_lower;

}  // namespace norv::catalog
