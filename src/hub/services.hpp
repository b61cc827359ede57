#pragma once
// Every effect the suite-service clients have on the world, in one place:
// production fills it from the built-in hosts and the protected session,
// tests point it at fakes on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.hpp"
#include "auth/session.hpp"
#include "base/result.hpp"
#include "platform/http.hpp"

namespace norv::hub {

struct Services {
  std::string lms_origin;
  std::string goals_origin;
  std::string web_app_origin;   // the meeting product's web app (connect addresses)
  std::string gateway_origin;   // the AI gateway, already chosen by gateway_base_url
  std::string statistics_origin;
  std::string suite_site_origin;
  platform::HttpConfig http;    // the extra CA file in tests
  const auth::SessionStore* store = nullptr;
  auth::SessionRefresher refresh;
  std::function<uint64_t()> now;
  std::filesystem::path cache_path;  // "hub-cache.json" in the data folder

  std::chrono::milliseconds hub_timeout{15000};
  std::chrono::milliseconds gateway_timeout{15000};
  std::chrono::milliseconds statistics_timeout{8000};
  std::chrono::milliseconds agent_timeout{20000};

  // The built-in hosts, the protected session, Norv ID's refresh, the
  // system clock and NORV_ALLOWANCE_GATEWAY as it is now.
  static Services production();
};

// The AI gateway's base address: value (NORV_ALLOWANCE_GATEWAY, none when
// unset or not valid Unicode) when it names the maker's domain, one of its
// subdomains over https, or a loopback host; else the built-in origin.
std::string gateway_base_url(const std::optional<std::string>& value);

// A reply as read with the bearer: any status, the body cut at the cap.
struct BearerReply {
  long status = 0;
  std::string body;
};
// One request with "Authorization: Bearer {token}" and "Accept:
// application/json" on a fresh client, never following a redirect with the
// bearer. Fails with "could not read the reply", or with the client's text,
// every occurrence of the token masked, cleaned to 120 characters.
Result<BearerReply> bearer_send(const Services& services, platform::HttpRequest request, std::string_view token,
                                size_t cap);

// A blocking client with a whole-request time-out, made anew for each use.
struct ServiceAgent {
  platform::HttpClient client;
  std::chrono::milliseconds timeout;
  platform::HttpResult send(platform::HttpRequest request) const;
};
ServiceAgent service_agent(const Services& services);

}  // namespace norv::hub
