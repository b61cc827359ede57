#pragma once
// The self-updater's view of the application, over the shell: its windows
// and menu, the theme, and the kit scheme's requests.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "updater/kit/host.hpp"
#include "updater/kit/kit.hpp"

namespace norv::shell {

struct UpdaterHostOptions {
  // The GtkWindow of a window label (as a void*), nullptr when none. Empty:
  // the GTK shell's own lookup (native_window).
  std::function<void*(std::string_view label)> toplevel;
  // Starts the program again; the host then ends the loop with code 0.
  std::function<Status()> relaunch;
};

// Main-thread calls go to the shell; post() is the shell's.
std::shared_ptr<updater::UpdaterHost> make_shell_updater_host(Shell& shell, UpdaterHostOptions options = {});

// A request of the kit scheme answered by the managed Kit; 404 before set-up.
SchemeResponse serve_kit_scheme(const updater::KitSlot& slot, const SchemeRequest& request);

// "CmdOrCtrl+," -> "<Primary>comma"; empty when it does not parse.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace norv::shell
