#pragma once
// Who is signed in, and a session whose access token is good for more than
// another minute.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "auth/token_client.hpp"
#include "base/json_out.hpp"
#include "base/result.hpp"

namespace norv::auth {

inline constexpr uint64_t freshness_margin_secs = 60;

using SessionRefresher = std::function<TokenResult<Session>(const Session&)>;

// Refreshes when the access token is missing or due, and stores the result
// only while the stored session is still the one that was refreshed.
Result<Session> session_ensure_fresh(const SessionStore& store, uint64_t now, const SessionRefresher& refresh);

// The refresher every production caller hands to session_ensure_fresh:
// refresh_session with production_token_options().
TokenResult<Session> refresh_session_adapter(const Session& session);

struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool id_token_fresh = false;
  std::string client_id{suite_client_id};
};

AuthStatus auth_status(const std::optional<Session>& session, uint64_t now);
ordered_json auth_status_json(const AuthStatus& status);

std::optional<std::string> id_token_email(std::string_view id_token);

}  // namespace norv::auth
