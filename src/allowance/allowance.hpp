#pragma once
// The AI allowance shown to the page, and voucher redemption.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "allowance/gateway.hpp"

namespace norv::allowance {

// {"data","state"}: "ok" with the allowance, "hidden" or "signed_out".
json allowance_load(const hub::Services& services, uint64_t now);

// "R12.34", "-R2.50".
std::string format_credits(int64_t credits);
// A number member as a signed 64-bit integer (fractions rounded down,
// saturating), or none.
std::optional<int64_t> int_member(const json& object, std::string_view name);
std::string app_display_name(std::string_view key);

// {"message","newBalanceCredits"?,"ok"}; never fails.
json redeem_voucher(const hub::Services& services, std::string_view code, uint64_t now);

}  // namespace norv::allowance
