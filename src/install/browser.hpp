#pragma once
// Addresses in the default browser, and whether a program is running.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/browser.hpp"

namespace norv::install {

// "/play/…" is completed under the catalogue mirror; then only http(s)
// addresses are handed to the opener.
Status open_in_browser(std::string_view url, const platform::BrowserOpener& opener);
// The same with the system's opener.
Status open_in_browser(std::string_view url);

// The address open_in_browser would hand on, or its refusal.
Result<std::string> browser_address(std::string_view url);

// Whether a running program has the executable's file name (ASCII case ignored).
bool is_running(std::string_view exe_path);
bool is_running_among(std::string_view exe_path, const std::vector<std::string>& program_names);

}  // namespace norv::install
