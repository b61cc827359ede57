#pragma once
// The Shell on GTK 3 + WebKitGTK 4.1: a GtkApplication that owns the main
// loop and the single-instance hand-over of deep links, one WebKitWebView per
// window, private URI schemes, the invoke bridge, the tray icon
// (ayatana-appindicator) and the global shortcut (keybinder, X11). One file
// per concern: gtk_application, gtk_windows, gtk_schemes, gtk_tray,
// gtk_shortcut.
//
// The page sees one frozen global, window.__NORV__:
//   invoke(cmd, args) -> Promise   resolves with the command's JSON answer
//                                   (members in the order the core wrote them) or
//                                   rejects with its error text (a string)
//   listen(event, handler) -> Promise<unlisten>
//                                   handler receives {event, payload}
// The bridge is injected into the top frame only. Calls are accepted only
// from the app scheme's own origin, from the top frame of one of the
// identity's invoke_windows, and never for a plugin's command ("plugin:…");
// any other call is rejected with "Command {} not allowed by ACL" without
// reaching the invoke handler.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser.hpp"
#include "platform/shell/shell.hpp"

namespace norv::shell {

// Who the program is (its id, name, link schemes and the windows that may
// call commands) comes in through set_identity(), from the application context.
struct GtkShellOptions {
  // The process arguments after the program name; never parsed as options.
  // A start that finds a first instance hands its links, or else itself,
  // over to it; only a relaunch ("--background") waits for the name.
  std::vector<std::string> args;
  // Receives http(s) links the user follows out of a page.
  platform::BrowserOpener open_external = platform::open_with_system;
  // Private folder for the tray icon's picture; empty: the user's runtime
  // folder, then application_id.
  std::filesystem::path runtime_dir;
  // Webview storage (local storage, caches); empty: the per-user data folder,
  // then application_id, then "webview".
  std::filesystem::path web_data_dir;
  // Every window's icon: size x size straight RGBA, rows from the top;
  // empty keeps the toolkit's default.
  std::vector<uint8_t> window_icon_rgba;
  int window_icon_size = 0;
  // A relaunch into the tray that finds a first instance waits this long
  // for it to end before running on its own.
  std::chrono::milliseconds first_instance_wait{5000};
};

std::unique_ptr<Shell> make_gtk_shell(GtkShellOptions options);

// The GtkWindow (a GtkApplicationWindow) of the open window with this label,
// as a void* so that callers need not see GTK; nullptr when there is none or
// the shell is not one of make_gtk_shell's. Main thread.
void* native_window(const Shell& shell, std::string_view label);

// "Alt+Shift+Space" -> "<Alt><Shift>space", the form keybinder takes.
Result<std::string> keybinder_accelerator(std::string_view accelerator);

// The arguments that are links of the scheme (compared without ASCII case).
std::vector<std::string> links_of_scheme(const std::vector<std::string>& args, std::string_view scheme);

}  // namespace norv::shell
