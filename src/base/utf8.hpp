#pragma once
#include <cstddef>
#include <string_view>

namespace norv {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and truncation included).
size_t utf8_sequence_length(std::string_view s, size_t i);

// Whether the bytes are UTF-8 throughout, checked in place.
bool is_valid_utf8(std::string_view s);

}  // namespace norv
