#pragma once
// JSON documents nested far deeper than any reader allows, for the tests of
// readers of outside input.
#include <cstddef>
#include <string>
#include <string_view>

namespace norv::test {

// `levels` arrays, one inside the other: "[[[...]]]".
inline std::string nested_arrays(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// `levels` objects around `inner`: {"a":{"a":...inner...}}.
inline std::string nested_objects(size_t levels, std::string_view inner = "1") {
  std::string out;
  out.reserve(levels * 6 + inner.size());
  for (size_t i = 0; i < levels; ++i) out += "{\"a\":";
  out += inner;
  out.append(levels, '}');
  return out;
}

}  // namespace norv::test
