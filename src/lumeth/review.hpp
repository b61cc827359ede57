#pragma once
// Single changes in the work apps, each checked, bound to a one-time ticket
// and sent only once the user approves it.
#include <chrono>
#include <string>
#include <string_view>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/services.hpp"

namespace norv::lumeth {

inline constexpr std::chrono::seconds review_lifetime{180};
inline constexpr std::string_view invalid_action_text = "Invalid action.";
inline constexpr std::string_view unsupported_action_text = "Unsupported action.";
inline constexpr std::string_view contact_email_text = "Check the contact email.";
inline constexpr std::string_view need_time_zone_text = "Use a date and time with a time zone.";
inline constexpr std::string_view future_time_text = "Choose a future meeting time.";
inline constexpr std::string_view reconnect_text = "Reconnect to approve this app's changes.";
inline constexpr std::string_view review_gone_text = "This review has expired or been replaced. Start a new review.";

struct ToolCall {
  std::string tool;
  json args;
};

// The member's text, trimmed, 1 to limit characters, without control
// characters; else "Check the {member} field.".
Result<std::string> required_text_field(const json& object, std::string_view member, size_t limit);

// All three run under the slot's lock, on the checked connection.
Result<ordered_json> prepare_review(std::string_view input, WorkAppConnection& connection, const LumethServices& fx);
Result<ToolCall> take_review(std::string_view ticket, WorkAppConnection& connection, const LumethServices& fx);
void cancel_review(std::string_view ticket, WorkAppConnection& connection);

}  // namespace norv::lumeth
