/*
 * Checks an address and hands it to an opener, by default a detached xdg-open; a refused address
 * never reaches the opener.
 */
#include "platform/browser.hpp"

#include "base/hosts.hpp"
#include "platform/process.hpp"

namespace norv::platform {

Result<std::string> browser_address(std::string_view url) {
  std::string address(url);
  if (address.starts_with("/play/")) address = "https://" + std::string(hosts::host_of(hosts::catalog_mirror)) + address;
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return fail("refusing to open a non-http(s) URL");
  }
  return address;
}

Status open_in_browser(std::string_view url, const BrowserOpener& opener) {
  auto address = browser_address(url);
  if (!address) return fail(address.error());
  return opener(*address);
}

Status open_in_browser(std::string_view url) { return open_in_browser(url, open_with_system); }

Status open_with_system(std::string_view url) {
  auto pid = spawn_detached({"xdg-open", std::string(url)});
  // Only a failed start is reported; the exit status of xdg-open is not looked at.
  if (!pid) return fail(pid.error());
  return {};
}

}  // namespace norv::platform
