#pragma once
// The user's saved preference note: one sealed entry per account.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "lumeth/services.hpp"

namespace norv::lumeth {

inline constexpr size_t note_limit_chars = 400;
inline constexpr std::string_view note_too_long_text = "Keep your preferences under 400 characters.";
inline constexpr std::string_view note_unreadable_text = "Could not read saved preferences.";

// "memory-" and the SHA-256 of the account's sub in lower-case hex.
std::string note_entry_name(std::string_view sub);

Result<std::string> recall_note(std::string_view owner, std::string_view input, const LumethServices& fx);
Result<std::string> remember_note(std::string_view owner, std::string_view input, const LumethServices& fx);
Result<std::string> erase_note(std::string_view owner, std::string_view input, const LumethServices& fx);

}  // namespace norv::lumeth
