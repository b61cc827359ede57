/*
 * Normalises names and paths into strings of their own, so a result outlives the view or path
 * passed in.
 */
#include "install/text.hpp"

#include "base/text_clean.hpp"

namespace norv::install {

std::string trim(std::string_view text) { return std::string(trim_white_space(text)); }

std::string fold(std::string_view text) { return unicode_lower(trim_white_space(text)); }

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace norv::install
