/*
 * Copies the name so that getenv gets a terminated string, then checks the value.
 */
#include "base/env.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace norv {

std::optional<std::string> env_text(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace norv
