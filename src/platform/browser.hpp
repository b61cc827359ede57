#pragma once
// Hands an address to the desktop's default handler.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::platform {

using BrowserOpener = std::function<Status(std::string_view url)>;

// `xdg-open URL`, detached, argv only.
Status open_with_system(std::string_view url);

}  // namespace norv::platform
