#pragma once
// The GTK shell (and the updater's GTK pieces) live in a module of their own
// so that a command-line verb starts without the toolkit's libraries; the
// desktop road loads it here.
#include <memory>

#include "base/result.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace norv::shell {

// The GTK shell from the module next to this program, else from the
// install's library folder. Fails with the loader's reason.
Result<std::unique_ptr<Shell>> load_gtk_shell(GtkShellOptions options);

// The module's entry point of this name, the module loaded on first use.
// Every entry point is looked up when the module loads, so once a shell
// came from it this does not fail.
Result<void*> gtk_module_entry(const char* name);

}  // namespace norv::shell
