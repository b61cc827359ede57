#pragma once
// Addresses handed to the desktop's default handler: the one place that
// says which addresses may be opened and opens them.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

using BrowserOpener = std::function<Status(std::string_view url)>;

// The address that may be opened: "/play/…" is completed under the
// catalogue mirror; then only http(s) addresses pass.
Result<std::string> browser_address(std::string_view url);

// Hands browser_address(url) to opener, or gives its refusal.
Status open_in_browser(std::string_view url, const BrowserOpener& opener);
// The same with the system's handler.
Status open_in_browser(std::string_view url);

// `xdg-open URL`, detached, argv only; the address is not checked.
Status open_with_system(std::string_view url);

}  // namespace norv::platform
