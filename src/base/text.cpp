/*
 * Makes outside text fit for a terminal or a size limit. Two functions walk the bytes and share
 * c1_at to spot two-byte C1 controls, one replacing controls and the other escaping them. The
 * third cuts text by bytes without splitting a character.
 */
#include "base/text.hpp"

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "base/utf8.hpp"

namespace norv {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The code point of the C1 control at s[i] (two bytes C2 80..9F), or 0.
unsigned c1_at(std::string_view s, size_t i) {
  if (i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2) {
    auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return next;
  }
  return 0;
}

}  // namespace

std::string replace_controls(std::string_view raw) {
  // Validity comes first, so that C2 below can only be the lead byte of a whole character.
  const std::string text = to_valid_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += replacement;
    } else if (c1_at(text, i) != 0) {
      out += replacement;
      // Skips the second byte, so one control gives one replacement.
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string escape_raw_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x7F') {
      out += "\\u007f";
    } else if (unsigned c = c1_at(text, i); c != 0) {
      out += fmt::format("\\u{:04x}", c);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The mark comes on top of max_bytes: "aéb" with a limit of 2 becomes "a…", four bytes.
std::string bounded_text(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = 0;
  while (end < text.size()) {
    size_t n = utf8_sequence_length(text, end);
    // An invalid byte counts as one, so the loop moves on.
    if (n == 0) n = 1;
    if (end + n > max_bytes) break;
    end += n;
  }
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace norv
