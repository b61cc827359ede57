#pragma once
// The GTK shell lives in a module of its own so that a command-line verb
// starts without the toolkit's libraries; the desktop road loads it here.
#include <memory>

#include "base/result.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace norv::shell {

// The GTK shell from the module next to this program, else from the
// install's library folder. Fails with the loader's reason.
Result<std::unique_ptr<Shell>> load_gtk_shell(GtkShellOptions options);

}  // namespace norv::shell
