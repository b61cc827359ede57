#pragma once
// Errors are values: a Result carries the user-facing English error text.
#include <expected>
#include <string>
#include <utility>

namespace norv {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace norv
