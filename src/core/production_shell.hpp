#pragma once
// The one place that picks the shell the desktop road runs on.
#include <memory>

#include "platform/shell/shell.hpp"

namespace norv::core {

// The real webview shell; null while this build has none.
std::unique_ptr<shell::Shell> make_production_shell();

}  // namespace norv::core
