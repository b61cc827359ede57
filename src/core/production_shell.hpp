#pragma once
// The one place that picks the shell the desktop road runs on.
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/shell/shell.hpp"

namespace norv::core {

// The real webview shell for a process started with these arguments (after
// the program name); fails when its module cannot be loaded.
Result<std::unique_ptr<shell::Shell>> make_production_shell(const std::vector<std::string>& args);

}  // namespace norv::core
