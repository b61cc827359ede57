#pragma once
// The assistant's one connection to the MCP tool server, kept in memory in
// one process-wide slot, and the flow that makes it.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "lumeth/services.hpp"

namespace norv::lumeth {

enum class WriteGrant : uint8_t { read = 0, tasks = 1, schedule = 2, crm = 3 };

std::string_view grant_scope(WriteGrant grant);

struct PendingReview {
  std::string ticket;
  std::chrono::steady_clock::time_point expiry;
  json args;
  std::string tool;
};

struct WorkAppConnection {
  std::string session_fingerprint;
  std::string access_token;
  std::optional<PendingReview> pending;
  std::chrono::steady_clock::time_point access_expiry;
  WriteGrant grant = WriteGrant::read;
};

// Never held across a network request or the browser wait, nor together
// with the session locks.
struct ConnectionSlot {
  std::mutex mutex;
  std::optional<WorkAppConnection> connection;
};

ConnectionSlot& connection_slot();

inline constexpr std::chrono::seconds access_lifetime_cap{3600};
inline constexpr std::chrono::seconds access_lifetime_default{900};
inline constexpr std::string_view lumeth_client_name = "Lumeth for Norv Suite";

// The lifetime an "expires_in" member gives.
std::chrono::seconds access_lifetime(const json& expires_in);

// Registers a client, authorizes it in the browser for the tool server and
// keeps the token for the stored session. Answers {"write": grant != read}.
Result<ordered_json> connect_work_apps(std::string_view owner, WriteGrant grant, const LumethServices& fx);

// Empties the slot; nothing is sent anywhere. Any thread.
void disconnect_work_apps();

}  // namespace norv::lumeth
