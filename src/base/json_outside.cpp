/*
 * Guards the recursive handling of nlohmann values with a single pass over the text that counts
 * open brackets. parse_outside_json runs it first and reports both refusals the same way, as a
 * discarded value.
 */
#include "base/json_outside.hpp"

namespace norv {

bool json_depth_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    switch (text[i]) {
      case '"':
        // To the closing quote; an escape takes the byte after it along.
        for (++i; i < n && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket is left to the parser; going below zero would wrap the unsigned
        // depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

nlohmann::json parse_outside_json(std::string_view text) {
  if (!json_depth_within(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace norv
