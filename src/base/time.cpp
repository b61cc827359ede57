/*
 * Reads the system clock as whole Unix seconds, turning a negative count into 0.
 */
#include "base/time.hpp"

#include <chrono>

namespace norv {

uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace norv
