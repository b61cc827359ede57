#pragma once
// Secure random bytes from the system's generator.
#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace norv {

// Fills out with secure random bytes, or says why it could not
// ("no system randomness: …").
Status random_bytes(void* out, size_t size);

// 24 secure random bytes as 32 characters of URL-safe Base64.
Result<std::string> random_token();

}  // namespace norv
