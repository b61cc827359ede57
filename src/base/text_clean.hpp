#pragma once
// Unicode text rules for everything a remote service or the page sends:
// full case mappings and the White_Space property come from ICU.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norv {

// Characters (scalar values) of valid UTF-8; an invalid byte counts as one.
size_t utf8_char_count(std::string_view text);

// The scalar values of a text; each invalid byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Full Unicode lower/upper-case mappings, locale-independent ("ß" upper is "SS").
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// A control character: U+0000-001F or U+007F-009F.
bool is_control_char(char32_t c);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Unicode white space removed at both ends; a byte that is not UTF-8 is no
// white space and stays.
std::string_view trim_white_space(std::string_view text);

// The same, of the text made valid UTF-8 first.
std::string trim_unicode_white_space(std::string_view text);

// Control characters (U+0000-001F, U+007F-009F) become spaces, runs of white
// space one space, the ends trimmed; a text over `limit` characters keeps
// limit - 1 of them and ends in "…". Invalid UTF-8 becomes U+FFFD first.
std::string clean_text(std::string_view text, size_t limit);

// The member `key` when it is text and cleans to something; else none.
std::optional<std::string> clean_field(const nlohmann::json& object, std::string_view key, size_t limit);

// Every occurrence of secret replaced by "…"; an empty secret changes nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

}  // namespace norv
