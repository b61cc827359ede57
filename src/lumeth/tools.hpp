#pragma once
// Single JSON-RPC "tools/call" requests to the MCP tool server, and how a
// reply (plain JSON or server-sent events) becomes one text.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lumeth/dispatch.hpp"
#include "lumeth/review.hpp"
#include "lumeth/services.hpp"

namespace norv::lumeth {

inline constexpr size_t reply_cap_bytes = 262'144;
inline constexpr size_t reply_text_cap_chars = 3'500;
inline constexpr std::string_view no_confirmation_text =
    "No confirmation from the app. Check the source before retrying.";
inline constexpr std::string_view incomplete_text = "Incomplete response.";
inline constexpr std::string_view unreadable_reply_text = "Unreadable reply.";
inline constexpr std::string_view declined_text =
    "The app declined this request. Check its connection and permissions.";
inline constexpr std::string_view missing_source_text = "Missing source.";
inline constexpr std::string_view no_result_text = "No confirmed result.";

// A new client for one tool call or one connect flow.
platform::HttpClient service_agent(const LumethServices& fx);

Result<std::string> query_field(std::string_view input);
Result<ToolCall> read_tool_call(std::string_view action, std::string_view input, const LumethServices& fx);

// Copies the token while lock (on the slot) is held, releases it, sends the
// call and checks that the account and the connection stayed the same.
Result<std::string> call_tool(const ToolCall& call, const OwnerIdentity& identity, std::string_view owner,
                              std::unique_lock<std::mutex>& lock, const LumethServices& fx);

Result<std::string> parse_tool_reply(std::string_view body);

}  // namespace norv::lumeth
