#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace norv {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and truncation included).
size_t utf8_sequence_length(std::string_view s, size_t i);

// The scalar value at s[i] and the bytes it takes; a byte that starts no
// valid sequence comes as U+FFFD taking one byte.
struct Utf8Char {
  char32_t value = 0;
  size_t size = 1;
};
Utf8Char utf8_char_at(std::string_view s, size_t i);

// Whether the bytes are UTF-8 throughout, checked in place.
bool is_valid_utf8(std::string_view s);

// Makes any byte string valid UTF-8, each maximal invalid sequence becoming U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace norv
