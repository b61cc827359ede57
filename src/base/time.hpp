#pragma once
#include <cstdint>

namespace norv {

// Whole seconds since 1970-01-01 UTC; 0 for a clock set before 1970.
uint64_t unix_now_secs();

}  // namespace norv
