#pragma once
// The self-updater's native dialogs: GTK message dialogs with no owner
// window, built and answered on the main loop. The caller waits on the
// future on its own thread, never the main thread.
#include <functional>
#include <memory>

#include "updater/kit/host.hpp"

namespace norv::shell {

// post hands work to the main loop (the shell's post); false once it ended,
// and a dialog then answers at once (information) or as closed (prompt).
std::shared_ptr<updater::Dialogs> make_gtk_updater_dialogs(std::function<bool(std::function<void()>)> post);

}  // namespace norv::shell
