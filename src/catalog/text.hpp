#pragma once
// Small text helpers of the catalogue readers; trimming and ASCII case are
// base's (base/text_clean, base/ascii). The feed-kind words are ASCII, and
// no other character lower-cases to an ASCII letter those words hold.
#include <string_view>

#include "base/ascii.hpp"
#include "base/text_clean.hpp"

namespace norv::catalog {

// True when the text is empty after trimming.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace norv::catalog
