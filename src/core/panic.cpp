/*
 * Formats the last line of a fatal failure; it must be called on the failing thread, whose name it
 * reads.
 */
#include "core/panic.hpp"

#include <fmt/format.h>

#include "platform/thread.hpp"

namespace norv::core {

std::string panic_line(std::optional<std::string_view> message) {
  const std::string thread = platform::current_thread_name();
  if (!message) return fmt::format("thread '{}' panicked", thread);
  return fmt::format("thread '{}' panicked: {}", thread, *message);
}

}  // namespace norv::core
