/*
 * Draws bytes from OpenSSL's generator and encodes them as text tokens, passing any failure up as
 * a message.
 */
#include "base/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

#include "base/base64url.hpp"

namespace norv {

Status random_bytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // RAND_bytes takes an int length, so a larger size is filled in pieces; size zero succeeds
    // without a call.
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(p, chunk) != 1) {
      unsigned long code = ERR_get_error();
      // This text stands when OpenSSL's error queue is empty.
      char why[256] = "the random generator is not seeded";
      if (code != 0) ERR_error_string_n(code, why, sizeof why);
      return fail(std::string("no system randomness: ") + why);
    }
    p += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return {};
}

Result<std::string> random_token() {
  // 24 is a multiple of 3, so Base64 gives 24 / 3 * 4 = 32 characters without padding.
  std::array<unsigned char, 24> bytes;
  if (auto st = random_bytes(bytes.data(), bytes.size()); !st) return fail(st.error());
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace norv
