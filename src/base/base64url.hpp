#pragma once
// URL-safe Base64 (RFC 4648 section 5) without "=" padding.
#include <string>
#include <string_view>

namespace norv {

// A final group of one byte gives two characters, of two bytes three.
std::string base64url_encode(std::string_view bytes);

}  // namespace norv
