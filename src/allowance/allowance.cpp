/*
 * Asks the gateway for the user's allowance and reshapes the reply into an object with a state and
 * its data. A token is needed first, then the request, then a numeric percentLeft in the reply;
 * failing one of these ends early with null data and the state "signed_out" or "hidden". Optional
 * parts that are absent or malformed become null, zero or an empty list instead. Credit amounts
 * are whole int64 values, floored and held at the type's limits, and gain their display text only
 * as the answer is built.
 */
#include "allowance/allowance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/text_clean.hpp"

namespace norv::allowance {

namespace {

constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();

// Casting a double outside the int64 range is undefined, so both ends are tested first. The upper
// test includes 2^63, which does not fit, while -2^63 does. NaN passes both tests, so callers must
// rule it out.
int64_t floor_saturated(double v) {
  double f = std::floor(v);
  if (f >= 9223372036854775808.0) return i64_max;
  if (f < -9223372036854775808.0) return i64_min;
  return static_cast<int64_t>(f);
}

// The pointer refers into the given object and is valid only while that lives unchanged. A member
// holding JSON null still gives a pointer, so callers check the type too.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

json answer(std::string_view state, json data = nullptr) { return json{{"data", std::move(data)}, {"state", state}}; }

struct AppAmount {
  std::string name;
  int64_t credits = 0;
};

std::vector<AppAmount> app_amounts(const json* source) {
  std::vector<AppAmount> out;
  if (!source || !source->is_object()) return out;
  for (const auto& [key, value] : source->items()) {  // ascending byte order
    if (!value.is_number()) continue;
    double v = value.get<double>();
    if (!std::isfinite(v) || !(v > 0)) continue;
    std::string name = app_display_name(key);
    int64_t credits = floor_saturated(v);
    // A fraction below one credit, such as 0.4, floors to zero and gets no row.
    if (credits <= 0) continue;
    out.push_back({std::move(name), credits});
  }
  // Largest amount first, then by name. Two keys can share a display name; they stay separate
  // rows, in key order when their amounts also match.
  std::stable_sort(out.begin(), out.end(), [](const AppAmount& a, const AppAmount& b) {
    if (a.credits != b.credits) return a.credits > b.credits;
    return a.name < b.name;
  });
  return out;
}

}  // namespace

std::optional<int64_t> int_member(const json& object, std::string_view name) {
  const json* v = member(object, name);
  if (!v || !v->is_number()) return std::nullopt;
  // Must come before the integer test, which is also true for unsigned values: a number above the
  // int64 maximum would otherwise wrap instead of being capped.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(i64_max) ? i64_max : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return floor_saturated(d);
}

std::string format_credits(int64_t credits) {
  // Negating in unsigned arithmetic also works for the smallest int64, whose positive counterpart
  // does not fit. As an example, -1234 gives "-R12.34" and 5 gives "R0.05".
  uint64_t magnitude = credits < 0 ? uint64_t(0) - static_cast<uint64_t>(credits) : static_cast<uint64_t>(credits);
  return fmt::format("{}R{}.{:02}", credits < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string app_display_name(std::string_view key) {
  const std::string lower = ascii_lower(key);
  if (lower == "lms") return "Norv LMS";
  if (lower == "ulvra") return "Ulvra";
  if (lower == "corvel" || lower == "corv\u00e9l") return "Corv\u00e9l";
  if (lower == "suite") return "Norv Suite";
  if (lower == "vossik") return "Vossik";
  if (lower == "calyra" || lower == "quorvane") return "Quorvane";
  std::string cleaned = clean_text(lower, 40);
  if (cleaned.empty()) return "Another app";
  // Steps over UTF-8 continuation bytes, so a first letter of two or more bytes is upper-cased
  // whole and not cut.
  size_t first = 1;
  while (first < cleaned.size() && (static_cast<unsigned char>(cleaned[first]) & 0xC0) == 0x80) ++first;
  return unicode_upper(std::string_view(cleaned).substr(0, first)) + cleaned.substr(first);
}

json allowance_load(const hub::Services& services, uint64_t now) {
  auto token = gateway_access_token(services, now);
  if (!token) return answer(token.error().signed_out ? "signed_out" : "hidden");
  platform::HttpRequest request;
  request.method = "GET";
  request.url = gateway_base_url(services) + "/v1/me/allowance";
  auto reply = gateway_request(services, std::move(request), *token, std::nullopt);
  if (!reply || reply->status < 200 || reply->status > 299) return answer("hidden");
  const json& body = reply->body;
  const json* free = member(body, "free");
  if (!free || !free->is_object()) return answer("hidden");
  auto percent = int_member(*free, "percentLeft");
  if (!percent) return answer("hidden");
  auto limit = int_member(*free, "limitCredits");
  // Without a positive limit the shares stay null, which also keeps the division below from
  // dividing by zero.
  const bool shares = limit && *limit > 0;

  json resets_at = nullptr;
  if (const json* r = member(body, "resetsAt"); r && r->is_string()) {
    std::string cleaned = clean_text(r->get_ref<const std::string&>(), 40);
    if (!cleaned.empty()) resets_at = cleaned;
  }
  int64_t balance = std::max<int64_t>(int_member(body, "balanceCredits").value_or(0), 0);

  const json* spent = member(body, "spentThisMonth");
  json per_app = json::array();
  for (const auto& a : app_amounts(spent ? member(*spent, "perApp") : nullptr)) {
    json share = nullptr;
    if (shares) {
      // Caps the product where multiplying by 100 would overflow. With a limit of 1000, 250
      // credits give 25%, 5 give "under 1%", and 3000 are held at 100%.
      int64_t scaled = a.credits > i64_max / 100 ? i64_max : a.credits * 100;
      int64_t q = scaled / *limit;
      share = q < 1 ? std::string("under 1%") : fmt::format("{}%", std::min<int64_t>(q, 100));
    }
    per_app.push_back({{"credits", a.credits}, {"name", a.name}, {"share", share}, {"text", format_credits(a.credits)}});
  }
  json bought = json::array();
  for (const auto& a : app_amounts(member(body, "appBalances"))) {
    bought.push_back({{"credits", a.credits}, {"name", a.name}, {"text", format_credits(a.credits)}});
  }
  json data = {
      {"appBalances", std::move(bought)},
      {"balanceCredits", balance},
      {"balanceText", balance == 0 ? json(nullptr) : json(format_credits(balance))},
      {"perApp", std::move(per_app)},
      {"percentLeft", std::clamp<int64_t>(*percent, 0, 100)},
      {"resetsAt", std::move(resets_at)},
  };
  return answer("ok", std::move(data));
}

}  // namespace norv::allowance
