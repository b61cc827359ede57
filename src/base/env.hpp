#pragma once
// Settings the user gives through environment variables.
#include <optional>
#include <string>
#include <string_view>

namespace norv {

// The variable's value when it is set and valid UTF-8; a value that is not
// UTF-8 counts as unset, so it never reaches a path, an address or a message.
std::optional<std::string> env_text(std::string_view name);

}  // namespace norv
