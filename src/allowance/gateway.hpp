#pragma once
// The AI gateway client: the signed-in user's access token, and one
// authorised JSON request whose error text never shows the token.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "hub/services.hpp"

namespace norv::allowance {

inline constexpr size_t gateway_reply_cap = 262'144;

struct TokenFailure {
  bool signed_out = false;  // no session stored (or none readable)
};

std::expected<std::string, TokenFailure> gateway_access_token(const hub::Services& services, uint64_t now);

// The gateway's base address (no trailing "/"), as the services chose it.
std::string gateway_base_url(const hub::Services& services);

struct GatewayReply {
  uint16_t status = 0;
  json body;  // null when empty or not JSON
};

// Any status is a reply; only a failure below HTTP or a body that cannot be
// read is an error.
Result<GatewayReply> gateway_request(const hub::Services& services, platform::HttpRequest request,
                                     std::string_view token, const std::optional<json>& body);

}  // namespace norv::allowance
