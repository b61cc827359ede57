#pragma once
// The Norv ID token endpoint: a public client ("norv-suite" with PKCE,
// never a secret). ID tokens are read without a signature check.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/session.hpp"
#include "base/hosts.hpp"
#include "base/json_out.hpp"
#include "base/result.hpp"
#include "platform/http.hpp"

namespace norv::auth {

inline constexpr std::string_view suite_client_id = "norv-suite";
inline constexpr uint64_t default_token_lifetime_secs = 3600;

struct TokenError {
  bool retryable = false;  // the failure may pass by itself
  std::string message;
};

template <class T>
using TokenResult = std::expected<T, TokenError>;

// Where the identity provider is and how to reach it.
struct TokenOptions {
  std::string issuer{hosts::norv_id};  // trailing "/" is ignored
  platform::HttpConfig http;           // the CA file in tests
};

// NORV_ID_ISSUER when it begins "https://", else the built-in issuer;
// trailing "/" removed. The only reader of that variable.
std::string id_issuer();
// The program's options: id_issuer() and the system's trust.
TokenOptions production_token_options();

std::string token_endpoint_url(std::string_view issuer);

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (a space is %20).
std::string form_encode_value(std::string_view text);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string token_form(std::string_view client_id, std::string_view code, std::string_view verifier,
                       std::string_view redirect_uri);

// One POST of a form; the reply's JSON value or why there is none. http
// carries the CA file in tests; production passes the defaults.
TokenResult<json> post_token_form(std::string_view endpoint, std::string_view form,
                                  const platform::HttpConfig& http = {});

Result<Session> session_from_token_reply(const json& reply, const std::optional<Session>& previous, uint64_t now);

TokenResult<Session> refresh_session(const Session& old, const TokenOptions& options);
Result<Session> exchange_code(std::string_view code, std::string_view verifier, std::string_view redirect_uri,
                              const TokenOptions& options);

// The middle part of a compact token as JSON, or none.
std::optional<json> id_token_claims(std::string_view token);

}  // namespace norv::auth
