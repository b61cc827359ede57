#pragma once
// The line a failure that nothing can answer leaves on standard error just
// before the process ends with code 101.
#include <optional>
#include <string>
#include <string_view>

namespace norv::core {

// "thread '{name}' panicked: {message}", or "thread '{name}' panicked" with
// no message; the name is the calling thread's (platform/thread.hpp).
std::string panic_line(std::optional<std::string_view> message);

}  // namespace norv::core
