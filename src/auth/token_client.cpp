/*
 * Trades an authorization code or a refresh token for a Session at the provider's token endpoint.
 * Both ways build a form, send it through the same POST function and hand the JSON reply to the
 * same function that makes a session of it. The refresh passes on whether a failure may pass by
 * itself, while the code exchange reports only the text. Nothing is stored here; the caller does
 * that with the session it gets.
 */
#include "auth/token_client.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/hosts.hpp"
#include "base/json_outside.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"

namespace norv::auth {

namespace {

constexpr std::string_view token_path = "/api/auth/oauth2/token";
// A token reply is a few kilobytes; anything far larger is not one.
constexpr uint64_t max_reply_bytes = 1 << 20;

std::string strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// Signed values are tested too, since a json value built in code can hold 5 as signed. Fractions
// and strings fail, so 3600.5 or a quoted "3600" is treated as absent.
bool is_non_negative_integer(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// Turns "%2B" into "%2b" and leaves letters outside an escape alone, so the result matches a
// server that writes its hex digits in lower case.
std::string lower_hex_escapes(std::string text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (size_t j = i + 1; j <= i + 2; ++j) {
      if (text[j] >= 'A' && text[j] <= 'F') text[j] = static_cast<char>(text[j] - 'A' + 'a');
    }
  }
  return text;
}

// Only the characters a query string must not hold raw, as some servers echo them.
std::string encode_reserved(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+') out += "%2B";
    else if (c == '/') out += "%2F";
    else if (c == '=') out += "%3D";
    else out += c;
  }
  return out;
}

// Secrets we sent never come back in a message, even if the provider echoes
// them, raw or URL-encoded.
std::string scrub(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    // An empty string is found everywhere, and the loop below would insert marks without end.
    if (secret.empty()) continue;
    std::string full = form_encode_value(secret), reserved = encode_reserved(secret);
    // A secret "a/b" is looked for as "a/b", "a%2Fb" and "a%2fb".
    const std::string forms[] = {std::string(secret), full, lower_hex_escapes(full), reserved,
                                 lower_hex_escapes(reserved)};
    for (const std::string& form : forms) {
      // The mark is 3 bytes in UTF-8, so the search goes on just behind it.
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
        text.replace(at, form.size(), "…");
      }
    }
  }
  return text;
}

// Stops at UINT64_MAX: a huge expires_in would otherwise wrap round to a small number and make a
// fresh token look long expired.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

std::string id_issuer() {
  if (auto value = env_text("NORV_ID_ISSUER"); value && value->starts_with("https://")) {
    return strip_trailing_slashes(*value);
  }
  return strip_trailing_slashes(hosts::norv_id);
}

TokenOptions production_token_options() { return TokenOptions{.issuer = id_issuer(), .http = {}}; }

std::string token_endpoint_url(std::string_view issuer) { return strip_trailing_slashes(issuer) + std::string(token_path); }

std::string form_encode_value(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, because a byte over 127 may be negative as a char and would index hex before its
    // start. 0xC3 gives hex[12] and hex[3], so "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Names are written as they are, so they must need no encoding; the pair "scope" and "openid
// profile" gives "scope=openid%20profile".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += form_encode_value(v);
  }
  return out;
}

std::string token_form(std::string_view client_id, std::string_view code, std::string_view verifier,
                       std::string_view redirect_uri) {
  return form_encode({{"grant_type", "authorization_code"},
                      {"code", std::string(code)},
                      {"redirect_uri", std::string(redirect_uri)},
                      {"client_id", std::string(client_id)},
                      {"code_verifier", std::string(verifier)}});
}

// Failures count as retryable when the request got no reply, or the reply was a redirect, a 5xx,
// 408, 429 or not JSON. The other 4xx statuses are final, since there the provider turned down the
// request itself.
TokenResult<json> post_token_form(std::string_view endpoint, std::string_view form, const platform::HttpConfig& http) {
  platform::HttpClient client(http);
  platform::HttpRequest req;
  req.method = "POST";
  req.url = std::string(endpoint);
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = std::string(form);
  req.timeout = std::chrono::seconds(20);
  req.max_body = max_reply_bytes;
  req.fail_on_status = false;
  // A redirect could carry the grant's secrets elsewhere, even to plain http.
  req.follow_redirects = false;
  auto res = client.send(req);
  if (!res) return std::unexpected(TokenError{true, res.error().text});
  // Redirects are not followed, so a 3xx is no answer at all; it may pass.
  if (res->status >= 300 && res->status < 400) {
    return std::unexpected(TokenError{true, fmt::format("HTTP {}: Norv ID answered with a redirect", res->status)});
  }
  if (res->status >= 400) {
    json body = parse_outside_json(res->body);
    std::string detail = "Norv ID refused";
    if (body.is_object()) {
      auto it = body.find("error_description");
      if (it == body.end()) it = body.find("error");
      if (it != body.end() && it->is_string()) detail = it->get<std::string>();
    }
    // A rate limit or a request time-out passes by itself, like a server error:
    // neither may cost the user the session.
    bool retryable = res->status >= 500 || res->status == 408 || res->status == 429;
    return std::unexpected(TokenError{retryable, fmt::format("HTTP {}: {}", res->status, to_valid_utf8(detail))});
  }
  if (!json_depth_within(res->body)) return std::unexpected(TokenError{true, "the Norv ID reply is not JSON"});
  try {
    return json::parse(res->body);
  } catch (const json::exception&) {
    // The parser's text quotes the reply, and this reply carries tokens.
    return std::unexpected(TokenError{true, "the Norv ID reply is not JSON"});
  }
}

// With now 1000 and expires_in 600 the access token runs out at 1600. An "exp" of 5000 inside the
// ID token makes expires_at 5000; without a usable one expires_at is 1600 too. A missing or
// unusable expires_in counts as 3600. A reply that is not an object is read as having no members.
Result<Session> session_from_token_reply(const json& reply, const std::optional<Session>& previous, uint64_t now) {
  auto member = [&](const char* name) -> const json* {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(name);
    return it == reply.end() ? nullptr : &*it;
  };
  auto text = [&](const char* name) -> std::optional<std::string> {
    const json* v = member(name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  uint64_t lifetime = default_token_lifetime_secs;
  if (const json* e = member("expires_in"); e != nullptr && is_non_negative_integer(*e)) lifetime = e->get<uint64_t>();

  Session s;
  s.access_token = text("access_token");
  if (s.access_token) s.access_expires_at = saturating_add(now, lifetime);
  std::optional<std::string> refresh = text("refresh_token");
  // A provider that does not rotate refresh tokens may send none; dropping the old one would leave
  // the session unable to refresh again.
  if (!refresh && previous) refresh = previous->refresh_token;
  s.refresh_token = refresh;

  if (auto id = text("id_token")) {
    s.id_token = *id;
    s.expires_at = saturating_add(now, lifetime);
    if (auto claims = id_token_claims(*id); claims && claims->is_object()) {
      if (auto exp = claims->find("exp"); exp != claims->end() && is_non_negative_integer(*exp)) {
        s.expires_at = exp->get<uint64_t>();
      }
    }
    return s;
  }
  // A refresh may bring only an access token; then the old ID token stays, with its old expiry and
  // not a longer one. A code exchange has no previous session, so it fails here.
  if (!previous || !s.access_token) return fail("Norv ID returned no id_token");
  s.id_token = previous->id_token;
  s.expires_at = previous->expires_at;
  return s;
}

TokenResult<Session> refresh_session(const Session& old, const TokenOptions& options) {
  // Settled before any network call, and final: trying again cannot bring a token.
  if (!old.refresh_token) return std::unexpected(TokenError{false, "no refresh token"});
  std::string form = form_encode({{"grant_type", "refresh_token"},
                                  {"refresh_token", *old.refresh_token},
                                  {"client_id", std::string(suite_client_id)}});
  auto reply = post_token_form(token_endpoint_url(options.issuer), form, options.http);
  if (!reply) {
    return std::unexpected(TokenError{reply.error().retryable, scrub(reply.error().message, {*old.refresh_token})});
  }
  auto s = session_from_token_reply(*reply, old, unix_now_secs());
  if (!s) return std::unexpected(TokenError{false, s.error()});
  return *s;
}

Result<Session> exchange_code(std::string_view code, std::string_view verifier, std::string_view redirect_uri,
                              const TokenOptions& options) {
  std::string endpoint = token_endpoint_url(options.issuer);
  auto reply = post_token_form(endpoint, token_form(suite_client_id, code, verifier, redirect_uri), options.http);
  if (!reply) return fail(fmt::format("token exchange failed: {}", scrub(reply.error().message, {code, verifier})));
  return session_from_token_reply(*reply, std::nullopt, unix_now_secs());
}

// Decodes the part between the first two dots; with one dot it runs to the end. The JSON may be a
// list or a number, so callers must test is_object before looking for a claim.
std::optional<json> id_token_claims(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(dot + 1);
  if (auto next = payload.find('.'); next != std::string_view::npos) payload = payload.substr(0, next);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  std::string bytes;
  bytes.reserve(payload.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char ch : payload) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+' || ch == '-') v = 62;
    else if (ch == '/' || ch == '_') v = 63;
    else return std::nullopt;
    // At most 6 bits are waiting when 6 more come in, so 16 bits hold all that count. "ey" is 30
    // and 50: 30 * 64 + 50 is 1970, and 1970 >> 4 gives 123, the byte "{", with 4 bits kept for
    // the next round. Bits left over at the end are dropped.
    acc = ((acc << 6) | static_cast<unsigned>(v)) & 0xFFFFu;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  json claims = parse_outside_json(bytes);
  if (claims.is_discarded()) return std::nullopt;
  return claims;
}

}  // namespace norv::auth
