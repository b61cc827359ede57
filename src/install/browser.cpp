/*
 * Tells whether a program is running by comparing the file name at the end of its path with a list
 * of program names; folders play no part.
 */
#include "install/browser.hpp"

#include "install/text.hpp"
#include "platform/procs.hpp"

namespace norv::install {

bool is_running_among(std::string_view exe_path, const std::vector<std::string>& names) {
  auto cut = exe_path.find_last_of('/');
  std::string_view file = cut == std::string_view::npos ? exe_path : exe_path.substr(cut + 1);
  // A path ending in "/" names no file.
  if (file.empty() || !is_valid_utf8(file)) return false;
  for (const auto& n : names) {
    if (ascii_iequals(n, file)) return true;
  }
  return false;
}

bool is_running(std::string_view exe_path) { return is_running_among(exe_path, platform::running_program_names()); }

}  // namespace norv::install
