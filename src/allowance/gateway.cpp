/*
 * Gets an access token for the signed-in user and sends one authorised JSON request to the
 * gateway. A caller asks for the token first, then passes it with a request built on the base
 * address, and judges the returned status and body itself.
 */
#include "allowance/gateway.hpp"

#include "base/json_outside.hpp"


namespace norv::allowance {

std::expected<std::string, TokenFailure> gateway_access_token(const hub::Services& services, uint64_t now) {
  auto fresh = auth::session_ensure_fresh(*services.store, now, services.refresh);
  if (fresh) {
    if (fresh->access_token) return *fresh->access_token;
    return std::unexpected(TokenFailure{false});
  }
  // The failed refresh gives only a message, so the store is read again: none or unreadable means
  // signed out, a session still there means a passing fault.
  auto stored = services.store->load();
  return std::unexpected(TokenFailure{!stored || !*stored});
}

std::string gateway_base_url(const hub::Services& services) { return services.gateway_origin; }

Result<GatewayReply> gateway_request(const hub::Services& services, platform::HttpRequest request,
                                     std::string_view token, const std::optional<json>& body) {
  request.timeout = services.gateway_timeout;
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = compact_json(*body);
  } else if (request.method != "GET" && request.method != "HEAD") {
    request.body = std::string();
  }
  auto sent = hub::bearer_send(services, std::move(request), token, gateway_reply_cap);
  if (!sent) return fail(sent.error());
  GatewayReply reply;
  reply.status = static_cast<uint16_t>(sent->status);
  reply.body = parse_outside_json(sent->body);
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

}  // namespace norv::allowance
