#pragma once
// The one page command of the assistant: bounds the input, picks the
// operation by its exact name and checks the account and the connection.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "lumeth/services.hpp"

namespace norv::lumeth {

inline constexpr size_t input_limit_bytes = 24'000;
inline constexpr std::string_view shorten_text = "Shorten the request.";
inline constexpr std::string_view local_ai_text =
    "Local AI needs a compatible Mac. Search and work app tools still work.";
inline constexpr std::string_view connect_first_text = "Connect work apps with your current Norv ID first.";
inline constexpr std::string_view unsupported_request_text = "Unsupported request.";

struct OwnerIdentity {
  std::string sub;
  std::string session_fingerprint;  // SHA-256 of the stored ID token, lower-case hex
};

// The stored session's account, when it is owner's and Norv ID issued it.
Result<OwnerIdentity> check_owner(std::string_view owner, const LumethServices& fx);

Result<ordered_json> lumeth_dispatch(std::string_view action, std::string_view input, std::string_view owner,
                                     const LumethServices& fx);

}  // namespace norv::lumeth
