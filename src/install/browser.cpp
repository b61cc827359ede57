#include "install/browser.hpp"

#include "base/hosts.hpp"
#include "install/text.hpp"
#include "platform/procs.hpp"

namespace norv::install {

Result<std::string> browser_address(std::string_view url) {
  std::string address(url);
  if (address.starts_with("/play/")) address = "https://" + std::string(hosts::host_of(hosts::catalog_mirror)) + address;
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return fail("refusing to open a non-http(s) URL");
  }
  return address;
}

Status open_in_browser(std::string_view url, const platform::BrowserOpener& opener) {
  auto address = browser_address(url);
  if (!address) return fail(address.error());
  return opener(*address);
}

Status open_in_browser(std::string_view url) { return open_in_browser(url, platform::open_with_system); }

bool is_running_among(std::string_view exe_path, const std::vector<std::string>& names) {
  auto cut = exe_path.find_last_of('/');
  std::string_view file = cut == std::string_view::npos ? exe_path : exe_path.substr(cut + 1);
  if (file.empty() || !is_valid_utf8(file)) return false;
  for (const auto& n : names) {
    if (iequals_ascii(n, file)) return true;
  }
  return false;
}

bool is_running(std::string_view exe_path) { return is_running_among(exe_path, platform::running_program_names()); }

}  // namespace norv::install
