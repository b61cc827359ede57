#pragma once
// Text rules shared by detection, matching and the pipeline.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norv::install {

// Unicode White_Space removed at both ends.
std::string trim(std::string_view text);
// The full Unicode lower-case mapping.
std::string lower(std::string_view text);
// Trimmed, then lower-cased: how names and identifiers are compared.
std::string fold(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool is_valid_utf8(std::string_view text);
// A path as text for users and JSON; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// An environment variable holding valid UTF-8, or none.
std::optional<std::string> env_text(const char* name);

}  // namespace norv::install
