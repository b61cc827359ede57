// The updater's entry points of the GTK module, beside the shell's own
// (platform/shell/gtk_module.cpp); gtk_loader.cpp finds them by name and
// updater_forward.cpp calls them. Built hidden into the module, so these
// reach its definitions, not the program's forwarders of the same name.
#include "updater/shell/updater_dialogs.hpp"
#include "updater/shell/updater_host.hpp"

#define NORV_ENTRY extern "C" __attribute__((visibility("default")))

NORV_ENTRY void norv_make_updater_host(norv::shell::Shell* shell, norv::shell::UpdaterHostOptions* options,
                                       std::shared_ptr<norv::updater::UpdaterHost>* out) {
  *out = norv::shell::make_shell_updater_host(*shell, std::move(*options));
}

NORV_ENTRY void norv_make_updater_dialogs(std::function<bool(std::function<void()>)>* post,
                                          std::shared_ptr<norv::updater::Dialogs>* out) {
  *out = norv::shell::make_gtk_updater_dialogs(std::move(*post));
}
