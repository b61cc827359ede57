#include "allowance/gateway.hpp"

#include <fmt/format.h>

#include "base/text_clean.hpp"

namespace norv::allowance {

std::expected<std::string, TokenFailure> gateway_access_token(const hub::Services& services, uint64_t now) {
  auto fresh = auth::session_ensure_fresh(*services.store, now, services.refresh);
  if (fresh) {
    if (fresh->access_token) return *fresh->access_token;
    return std::unexpected(TokenFailure{false});
  }
  auto stored = services.store->load();
  return std::unexpected(TokenFailure{!stored || !*stored});
}

std::string gateway_base_url(const hub::Services& services) { return services.gateway_origin; }

Result<GatewayReply> gateway_request(const hub::Services& services, platform::HttpRequest request,
                                     std::string_view token, const std::optional<json>& body) {
  request.timeout = services.gateway_timeout;
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  request.headers.emplace_back("Accept", "application/json");
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = compact_json(*body);
  } else if (request.method != "GET" && request.method != "HEAD") {
    request.body = std::string();
  }
  request.fail_on_status = false;
  // The bearer goes to this address only, never to one a redirect names.
  request.follow_redirects = false;
  std::string received;
  bool headers_in = false;
  request.on_headers = [&](long, std::optional<uint64_t>) { headers_in = true; };
  request.on_chunk = [&](std::string_view chunk) {
    size_t room = gateway_reply_cap - received.size();
    received.append(chunk.substr(0, room));
    return chunk.size() <= room;
  };
  platform::HttpClient client(services.http);
  auto response = client.send(request);
  long status = 0;
  if (response) {
    status = response->status;
  } else if (response.error().kind == platform::HttpFailure::aborted) {
    status = response.error().status;
  } else if (headers_in || response.error().status > 0) {
    return fail("could not read the reply");
  } else {
    return fail(clean_text(mask_secret(response.error().text, token), 120));
  }
  GatewayReply reply;
  reply.status = static_cast<uint16_t>(status);
  reply.body = json::parse(received, nullptr, false);
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

}  // namespace norv::allowance
