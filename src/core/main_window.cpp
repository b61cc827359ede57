#include <fmt/format.h>

#include "core/desktop_app.hpp"

namespace norv::core {

void DesktopApp::show_main_window() {
  const std::string label(context::main_window_label);
  if (shell_.window_exists(label)) {
    // Each step is tried whatever the one before answered.
    (void)shell_.unminimize_window(label);
    (void)shell_.show_window(label);
    (void)shell_.activate_window(label);
    return;
  }
  const shell::WindowConfig* config = nullptr;
  for (const auto& w : shell_.configured_windows()) {
    if (w.label == label) {
      config = &w;
      break;
    }
  }
  if (!config) return;
  shell::WindowConfig copy = *config;  // the configuration stays as it is for the next build
  if (auto made = shell_.create_window(copy); !made) {
    report(fmt::format("[window] could not create the main window: {}", made.error()));
    return;
  }
  (void)shell_.show_window(label);
  (void)shell_.activate_window(label);
}

void DesktopApp::on_tray_menu(const std::string& item_id) {
  if (item_id == "tray-open") {
    show_main_window();
  } else if (item_id == "tray-quit") {
    shell_.exit(0);  // carries a code, so it is never refused
  }
}

void DesktopApp::on_tray_icon(const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEvent::Kind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::up) {
    show_main_window();
  }
}

void DesktopApp::on_global_shortcut(shell::ShortcutState state) {
  if (state != shell::ShortcutState::pressed) return;
  const std::string label(context::main_window_label);
  bool existed = shell_.window_exists(label);
  // A new window's page opens the assistant once it has loaded.
  if (!existed) open_assistant_pending_.exchange(true);
  show_main_window();
  if (existed) (void)shell_.eval_script(label, open_assistant_script);
}

}  // namespace norv::core
