// Our reader against nlohmann on accept/reject, and read → write → read.
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "fuzz_check.hpp"

namespace {

// Finds the deepest bracket nesting in one pass without parsing, so malformed text gets a number
// too. Brackets inside strings are skipped: ["[", {}] gives 2, not 3.
size_t nesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 never gets here, as the unsigned count would wrap.
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);
  auto ours = norv::parse_json(text);
  // The verdicts are compared only for text with no NUL byte and nesting up to json_max_depth;
  // other input still goes through the round trip below.
  if (text.find('\0') == std::string_view::npos && nesting(text) <= norv::json_max_depth) {
    bool theirs = nlohmann::json::accept(text);
    FUZZ_CHECK(ours.has_value() == theirs, ours ? "we accept what nlohmann rejects" : "we reject what nlohmann accepts");
  }
  if (!ours) return 0;
  auto once = norv::to_json(*ours);
  auto again = norv::parse_json(once.dump());
  FUZZ_CHECK(again.has_value(), "our own output does not read back");
  FUZZ_CHECK(norv::to_json(*again) == once, "read → write → read changed the value");
  return 0;
}
