#pragma once
#include <optional>
#include <string_view>

namespace norv::updater {

// "settings.html" or "progress.html", compiled in whole.
std::optional<std::string_view> kit_page(std::string_view name);

}  // namespace norv::updater
