/*
 * Redeems a voucher code and turns whatever happens into one JSON object with a message for the
 * user. The typed code is cleaned and checked before a token is fetched or a request is sent, so a
 * malformed code costs no network call. Success needs a 2xx status, a true "ok" and both amounts;
 * other outcomes go through refused, with the gateway's error code or status mapped to wording.
 */
#include <cmath>

#include <fmt/format.h>

#include "allowance/allowance.hpp"
#include "base/text_clean.hpp"

namespace norv::allowance {

namespace {

constexpr size_t max_code_chars = 64;

json refused(std::string_view message) { return json{{"message", message}, {"ok", false}}; }

// A number that is finite and not negative, rounded down and saturated.
std::optional<int64_t> credits_member(const json& body, std::string_view name) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(name);
  if (it == body.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    // 2^63 and above would turn negative in the cast, so they become INT64_MAX.
    return u > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    if (v < 0) return std::nullopt;
    return v;
  }
  double d = it->get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;  // -0 passes as 0
  double f = std::floor(d);
  // The constant is 2^63, the first double beyond int64_t, where the cast would be undefined: 12.9
  // gives 12, 1e19 gives INT64_MAX.
  return f >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(f);
}

// Counts characters, not bytes, and refuses white space left inside the code, since trimming only
// cleared the ends.
bool code_allowed(const std::string& code) {
  if (code.empty() || utf8_char_count(code) > max_code_chars) return false;
  for (char32_t c : decode_utf8(code)) {
    if (c == 0x20 || is_control_char(c) || is_unicode_white_space(c)) return false;
  }
  return true;
}

// An "error" member wins over a top-level "code" even when it yields no text:
// {"error":{"code":"expired"}} and {"error":"expired"} both give "expired", while
// {"error":5,"code":"expired"} gives an empty string.
std::string refusal_code(const json& body) {
  if (!body.is_object()) return {};
  const json* taken = nullptr;
  if (auto error = body.find("error"); error != body.end()) {
    taken = &*error;
    if (error->is_object()) {
      if (auto code = error->find("code"); code != error->end()) taken = &*code;
    }
  } else if (auto code = body.find("code"); code != body.end()) {
    taken = &*code;
  }
  return taken && taken->is_string() ? taken->get<std::string>() : std::string();
}

// Codes are matched before the status, so a 403 carrying "revoked" speaks of the voucher and does
// not ask for a new sign-in.
std::string refusal_message(const GatewayReply& reply) {
  const std::string code = refusal_code(reply.body);
  if (code == "invalid_code" || code == "not_found") return "That voucher code isn't valid.";
  if (code == "expired") return "This voucher has expired.";
  if (code == "revoked") return "This voucher is no longer active.";
  if (code == "max_redemptions") return "This voucher has been fully redeemed.";
  if (code == "already_redeemed") return "You've already redeemed this voucher.";
  if (reply.status == 401 || reply.status == 403) return "Sign in with Norv ID again to redeem a voucher.";
  if (reply.status == 404 && reply.body.is_null()) return "Vouchers aren't available yet.";
  if (reply.status == 429) return "Too many tries. Wait a minute and try again.";
  return "Couldn't redeem that voucher right now. Try again later.";
}

}  // namespace

json redeem_voucher(const hub::Services& services, std::string_view typed, uint64_t now) {
  const std::string code = unicode_upper(trim_unicode_white_space(typed));
  if (!code_allowed(code)) return refused("Enter a voucher code first.");
  auto token = gateway_access_token(services, now);
  if (!token) {
    return refused(token.error().signed_out ? "Sign in with Norv ID to redeem a voucher."
                                            : "Couldn't reach Norv ID right now. Try again later.");
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = gateway_base_url(services) + "/v1/me/vouchers/redeem";
  auto reply = gateway_request(services, std::move(request), *token, json{{"code", code}});
  if (!reply) return refused("Couldn't reach the AI service. Check your connection and try again.");
  if (reply->status >= 200 && reply->status <= 299) {
    const json* ok = nullptr;
    if (reply->body.is_object()) {
      if (auto it = reply->body.find("ok"); it != reply->body.end()) ok = &*it;
    }
    if (ok && ok->is_boolean() && ok->get<bool>()) {
      auto amount = credits_member(reply->body, "amountCredits");
      auto balance = credits_member(reply->body, "newBalanceCredits");
      if (amount && balance) {
        return json{{"message", fmt::format("Added {}. New balance {}.", format_credits(*amount), format_credits(*balance))},
                    {"newBalanceCredits", *balance},
                    {"ok", true}};
      }
      // The gateway said yes but an amount is missing or negative, so credits may have been added;
      // the message points to the balance.
      return refused("Couldn't confirm that voucher. Check your balance, or try again later.");
    }
    // A boolean false is a stated refusal and falls through to refusal_message; without a boolean
    // the outcome is unknown.
    if (!(ok && ok->is_boolean())) {
      return refused("Couldn't confirm that voucher. Check your balance, or try again later.");
    }
  }
  return refused(refusal_message(*reply));
}

}  // namespace norv::allowance
