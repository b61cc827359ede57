#pragma once
// ASCII-only text rules, for protocol words (schemes, hosts, header names,
// file endings, key names) whose case never depends on the locale.
#include <string>
#include <string_view>

namespace norv {

// A to Z lower-cased; every other byte, UTF-8 included, kept as it is.
std::string ascii_lower(std::string_view text);

// Equal when A to Z are taken as a to z.
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (either case), or -1.
int hex_value(char c);

inline bool is_hex_digit(char c) { return hex_value(c) >= 0; }

}  // namespace norv
