/*
 * Sets up what the service clients work with and sends their requests. Services::production fills
 * in hosts, session store, clock and cache path, passing the gateway setting through
 * gateway_base_url, which accepts only the maker's hosts and loopback. bearer_send makes one
 * request with the token and caps the body as it arrives, while ServiceAgent puts one fixed
 * time-out on what it sends.
 */
#include "hub/services.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/env.hpp"
#include "base/hosts.hpp"
#include "base/text_clean.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"

namespace norv::hub {

namespace {

bool authority_allowed_chars(std::string_view authority) {
  // Character by character, so that Unicode white space counts too.
  for (char32_t c : decode_utf8(authority)) {
    // Each of these could make a URL parser see another host than the check below does: in
    // name@host, for instance, the real host follows the @.
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return false;
    if (is_control_char(c) || is_unicode_white_space(c)) return false;
  }
  return true;
}

// The dot before the domain is what counts: for example.com, a.example.com passes and
// notexample.com does not. The length test also refuses a bare ".example.com".
bool subdomain_host(std::string_view host, std::string_view domain) {
  if (host.size() <= domain.size() + 1) return false;
  if (!host.ends_with(domain) || host[host.size() - domain.size() - 1] != '.') return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return host.find("..") == std::string_view::npos;
}

}  // namespace

std::string gateway_base_url(const std::optional<std::string>& value) {
  const std::string builtin(hosts::ai_gateway);
  if (!value || !is_valid_utf8(*value)) return builtin;
  std::string v = trim_unicode_white_space(*value);
  while (!v.empty() && v.back() == '/') v.pop_back();
  auto sep = v.find("://");
  if (sep == std::string::npos || sep + 3 >= v.size()) return builtin;
  std::string_view scheme = std::string_view(v).substr(0, sep);
  std::string_view authority = std::string_view(v).substr(sep + 3);
  if (!authority_allowed_chars(authority)) return builtin;
  std::string_view host = authority;
  // Only an all-digit tail counts as a port. "localhost:8080" gives localhost, while "localhost:"
  // keeps its colon, matches no host and yields the built-in address.
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    bool digits = !port.empty();
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (digits) host = authority.substr(0, colon);
  }
  const std::string h = ascii_lower(host);
  const std::string_view domain = hosts::maker_domain;
  // Plain http is accepted for loopback alone. The scheme is compared as written, so "HTTPS" is
  // refused, whereas the host was lower-cased first.
  bool ok = (scheme == "https" && (h == domain || subdomain_host(h, domain))) ||
            ((h == "127.0.0.1" || h == "localhost") && (scheme == "https" || scheme == "http"));
  return ok ? v : builtin;
}

Services Services::production() {
  Services s;
  s.lms_origin = std::string(hosts::lms);
  s.goals_origin = std::string(hosts::goals);
  s.web_app_origin = std::string(hosts::web_app);
  s.gateway_origin = gateway_base_url(env_text("NORV_ALLOWANCE_GATEWAY"));
  s.statistics_origin = std::string(hosts::statistics);
  s.suite_site_origin = std::string(hosts::suite_site);
  // A borrowed pointer: Services does not own the store.
  s.store = &auth::protected_session_store();
  s.refresh = auth::refresh_session_adapter;
  s.now = [] { return unix_now_secs(); };
  s.cache_path = auth::hub_cache_path();
  return s;
}

Result<BearerReply> bearer_send(const Services& services, platform::HttpRequest request, std::string_view token,
                                size_t cap) {
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  request.headers.emplace_back("Accept", "application/json");
  request.fail_on_status = false;
  request.follow_redirects = false;
  BearerReply reply;
  bool headers_in = false;
  request.on_headers = [&](long, std::optional<uint64_t>) { headers_in = true; };
  request.on_chunk = [&](std::string_view chunk) {
    // The body never grows past cap, so this cannot wrap below zero. With a cap of 10 and 8 bytes
    // held, a chunk of 5 adds 2 and stops the transfer.
    size_t room = cap - reply.body.size();
    reply.body.append(chunk.substr(0, room));
    return chunk.size() <= room;  // the rest stays unread
  };
  platform::HttpClient client(services.http);
  auto response = client.send(request);
  if (response) {
    reply.status = response->status;
  } else if (response.error().kind == platform::HttpFailure::aborted) {
    // Stopping in on_chunk surfaces as an error, yet it counts as success here, with the body cut
    // short.
    reply.status = response.error().status;  // stopped at the cap
  } else if (headers_in || response.error().status > 0) {
    return fail("could not read the reply");
  } else {
    // Masking comes before the cut to 120, which could otherwise split the token and leave a part
    // that no longer matches.
    return fail(clean_text(mask_secret(response.error().text, token), 120));
  }
  return reply;
}

platform::HttpResult ServiceAgent::send(platform::HttpRequest request) const {
  // Replaces whatever time-out the caller had set on the request.
  request.timeout = timeout;
  return client.send(request);
}

ServiceAgent service_agent(const Services& services) {
  return ServiceAgent{platform::HttpClient(services.http), services.agent_timeout};
}

}  // namespace norv::hub
