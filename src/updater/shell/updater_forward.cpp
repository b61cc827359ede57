// The program's side of the updater's GTK pieces: they run in the GTK
// module (gtk_module.cpp), which the desktop road has loaded before any of
// these is called. Tests link the pieces themselves instead.
#include <stdexcept>

#include "platform/shell/gtk_loader.hpp"
#include "updater/shell/updater_dialogs.hpp"
#include "updater/shell/updater_host.hpp"

namespace norv::shell {

namespace {

template <class F>
F* entry(const char* name) {
  auto found = gtk_module_entry(name);
  if (!found) throw std::runtime_error(found.error());
  return reinterpret_cast<F*>(*found);
}

}  // namespace

std::shared_ptr<updater::UpdaterHost> make_shell_updater_host(Shell& shell, UpdaterHostOptions options) {
  static auto* make =
      entry<void(Shell*, UpdaterHostOptions*, std::shared_ptr<updater::UpdaterHost>*)>("norv_make_updater_host");
  std::shared_ptr<updater::UpdaterHost> out;
  make(&shell, &options, &out);
  return out;
}

std::shared_ptr<updater::Dialogs> make_gtk_updater_dialogs(std::function<bool(std::function<void()>)> post) {
  static auto* make = entry<void(std::function<bool(std::function<void()>)>*, std::shared_ptr<updater::Dialogs>*)>(
      "norv_make_updater_dialogs");
  std::shared_ptr<updater::Dialogs> out;
  make(&post, &out);
  return out;
}

}  // namespace norv::shell
