// The entry points of the GTK module; gtk_loader.cpp finds them by name.
// The module's own code is hidden, so these reach its definitions even
// where the program has a forwarder of the same name.
#include "platform/shell/gtk_shell.hpp"
#include "updater/shell/updater_dialogs.hpp"
#include "updater/shell/updater_host.hpp"

#define NORV_ENTRY extern "C" __attribute__((visibility("default")))

NORV_ENTRY const char norv_gtk_module_build[] = NORV_BUILD_ID;

NORV_ENTRY norv::shell::Shell* norv_make_gtk_shell(norv::shell::GtkShellOptions* options) {
  return norv::shell::make_gtk_shell(std::move(*options)).release();
}

NORV_ENTRY void norv_make_updater_host(norv::shell::Shell* shell, norv::shell::UpdaterHostOptions* options,
                                       std::shared_ptr<norv::updater::UpdaterHost>* out) {
  *out = norv::shell::make_shell_updater_host(*shell, std::move(*options));
}

NORV_ENTRY void norv_make_updater_dialogs(std::function<bool(std::function<void()>)>* post,
                                          std::shared_ptr<norv::updater::Dialogs>* out) {
  *out = norv::shell::make_gtk_updater_dialogs(std::move(*post));
}
