/*
 * A single left-to-right pass turns escapes into bytes, and the two public functions differ only
 * in plus handling and UTF-8 repair.
 */
#include "base/percent.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace norv {

namespace {

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Steps past both digits so output is never decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) { return decode(text, false); }

// Repair comes after decoding because one character's bytes may be spread over several escapes.
std::string query_decode(std::string_view text) { return to_valid_utf8(decode(text, true)); }

}  // namespace norv
