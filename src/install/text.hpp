#pragma once
// Text rules shared by detection, matching and the pipeline. UTF-8 checks,
// case and environment text are base's (base/utf8, base/ascii,
// base/text_clean, base/env).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace norv::install {

// Unicode White_Space removed at both ends.
std::string trim(std::string_view text);
// Trimmed, then given the full Unicode lower-case mapping: how names and
// identifiers are compared.
std::string fold(std::string_view text);
// A path as text for users and JSON; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace norv::install
