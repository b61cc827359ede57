// The entry points of the GTK module; gtk_loader.cpp finds them by name.
// The module's own code is hidden, so these reach its definitions even
// where the program has a forwarder of the same name. The updater's GTK
// pieces bring their own (updater/shell/module_entries.cpp).
#include "platform/shell/gtk_shell.hpp"

#define NORV_ENTRY extern "C" __attribute__((visibility("default")))

NORV_ENTRY const char norv_gtk_module_build[] = NORV_BUILD_ID;

NORV_ENTRY norv::shell::Shell* norv_make_gtk_shell(norv::shell::GtkShellOptions* options) {
  return norv::shell::make_gtk_shell(std::move(*options)).release();
}
