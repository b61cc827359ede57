#pragma once
// Addresses in the default browser (the rules live with the opener in the
// platform layer), and whether a program is running.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/browser.hpp"

namespace norv::install {

// "/play/…" is completed under the catalogue mirror; then only http(s)
// addresses are handed to the opener (the system's when none is given).
using platform::open_in_browser;
// The address open_in_browser would hand on, or its refusal.
using platform::browser_address;

// Whether a running program has the executable's file name (ASCII case ignored).
bool is_running(std::string_view exe_path);
bool is_running_among(std::string_view exe_path, const std::vector<std::string>& program_names);

}  // namespace norv::install
