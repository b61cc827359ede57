/*
 * Trims Unicode white space from both ends of UTF-8 text without allocating. The result is a view
 * into the caller's text, so that text must outlive it.
 */
#include "catalog/text.hpp"

#include <cstdint>

namespace norv::catalog {

namespace {

// Covers the Unicode White_Space set; the zero-width space U+200B is not in it and stays.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point starting at text[i]; the text is valid UTF-8.
uint32_t decode_at(std::string_view text, size_t i, size_t& length) {
  // Going through unsigned char avoids sign extension where char is signed.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[k])); };
  uint32_t c = b(i);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xE0 && i + 1 < text.size()) {
    length = 2;
    // Bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space.
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c < 0xF0 && i + 2 < text.size()) {
    length = 3;
    return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if (i + 3 < text.size()) {
    length = 4;
    return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  length = 1;
  return c;
}

// Start of the code point that ends just before text[end].
size_t previous_start(std::string_view text, size_t end) {
  // Needs end > 0. For E3 80 80 with end 3, it steps back over two continuation bytes to 0.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t len = 1;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previous_start(text, end);
    size_t len = 1;
    // Also stops if the decoded length does not reach end exactly.
    if (!is_white_space(decode_at(text, start, len)) || start + len != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace norv::catalog
