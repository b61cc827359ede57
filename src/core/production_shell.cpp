#include "core/production_shell.hpp"

#include "context/app_context.hpp"
#include "install/browser.hpp"
#include "platform/shell/gtk_loader.hpp"

namespace norv::core {

Result<std::unique_ptr<shell::Shell>> make_production_shell(const std::vector<std::string>& args) {
  shell::GtkShellOptions options;
  options.args = args;
  // Links the user follows out of the page get the same checks as every
  // other address we open.
  options.open_external = [](std::string_view url) { return install::open_in_browser(url); };
  const auto icon = context::default_window_icon();
  options.window_icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
  options.window_icon_size = icon.width;
  return shell::load_gtk_shell(std::move(options));
}

}  // namespace norv::core
