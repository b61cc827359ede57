#include "core/desktop.hpp"

#include <fmt/format.h>

#include "core/desktop_app.hpp"
#include "core/panic.hpp"
#include "platform/shell/bridge.hpp"

namespace norv::core {

DesktopApp::DesktopApp(shell::Shell& shell, DesktopEffects effects, std::vector<std::string> args)
    : shell_(shell),
      effects_(std::move(effects)),
      args_(std::move(args)),
      lifecycle_(effects_.lifecycle ? effects_.lifecycle : process_lifecycle()),
      pool_(effects_.pool) {
  CommandSurface::Deps deps;
  deps.handlers = effects_.handlers;
  deps.open_in_browser = effects_.open_in_browser;
  deps.lifecycle = lifecycle_;
  // Events reach the shell on the main thread, whichever thread sends them.
  deps.events = [shell = &shell_](const std::string& event, const nlohmann::json& payload) {
    (void)shell->post([shell, event, payload] { (void)shell->emit(event, payload); });
  };
  commands_ = std::make_unique<CommandSurface>(std::move(deps), pool_);
}

Status DesktopApp::setup_app() {
  // The deep-link listener was registered with the shell before the loop.
  apply_startup_links(shell_.startup_links());

  // A shortcut that does not parse or is held by another program is dropped.
  auto self = shared_from_this();
  (void)shell_.register_shortcut(main_shortcut, [self](shell::ShortcutState s) { self->on_global_shortcut(s); });

  lifecycle_->set_app(self);

  shell::TrayConfig tray;
  tray.id = std::string(tray_id);
  tray.tooltip = context_.product_name;
  tray.width = context_.default_icon.width;
  tray.height = context_.default_icon.height;
  tray.rgba.assign(context_.default_icon.rgba.begin(), context_.default_icon.rgba.end());
  tray.items = {
      {"tray-open", fmt::format("Open {}", context_.product_name), true},
      {"tray-quit", fmt::format("Quit {}", context_.product_name), true},
  };
  if (auto built = shell_.set_tray(
          tray, [self](const std::string& id) { self->on_tray_menu(id); },
          [self](const shell::TrayEvent& e) { self->on_tray_icon(e); });
      !built) {
    return built;
  }

  for (const auto& a : args_) {
    if (a != "--background") continue;
    if (!shell_.tray_host_present()) {
      report(fmt::format("[window] no tray here to stay in: {} runs without a window until it is started again, and "
                         "ends when its window is closed",
                         context_.product_name));
    }
    return {};
  }
  show_main_window();
  return {};
}

void DesktopApp::on_window_destroyed(const std::string&) {
  // Whatever window it was, the updater's included.
  if (effects_.disconnect_work_apps) effects_.disconnect_work_apps();
}

void DesktopApp::on_invoke(const shell::InvokeRequest& request, const shell::Reply& reply) {
  // A plugin's command is the shell's, not ours: the context grants the page
  // none, whichever shell passed it on.
  const auto& permissions = context_.permissions;
  bool allowed = shell::bridge::is_plugin_command(request.command) ? permissions.plugin_commands_granted
                                                                   : permissions.allows_app_command(request);
  if (!allowed) {
    reply.reject(shell::command_not_allowed_text(request.command));
    return;
  }
  if (!commands_->dispatch_command(request.command, request.args, reply)) {
    reply.reject(shell::command_not_found_text(request.command));
  }
}

bool DesktopApp::on_run_event(std::optional<int> code) {
  if (code) return false;  // tray-quit and the relaunch always go through
  // The last window has closed: stay, and decide once this handler returns.
  auto self = shared_from_this();
  (void)shell_.post([self] { self->lifecycle_->on_last_window_closed(self); });
  return true;
}

size_t DesktopApp::open_window_count() { return shell_.open_windows().size(); }

std::optional<bool> DesktopApp::kit_checking() {
  return effects_.kit_checking ? effects_.kit_checking() : std::nullopt;
}

Status DesktopApp::relaunch() {
  if (!effects_.relaunch) return fail(std::string("relaunching is not part of this build"));
  return effects_.relaunch();
}

bool DesktopApp::tray_available() { return shell_.tray_host_present(); }

void DesktopApp::exit(int code) { shell_.exit(code); }

bool DesktopApp::post(std::function<void()> work) { return shell_.post(std::move(work)); }

void DesktopApp::report(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), effects_.err);
  std::fflush(effects_.err);
}

int run_desktop(shell::Shell& shell, DesktopEffects effects, const std::vector<std::string>& args) {
  auto end_process = effects.end_process;
  std::FILE* err = effects.err;
  auto finish = [&](int code) {
    if (end_process) end_process(code);
    return code;
  };

  const KitOptions kit;
  auto app = std::make_shared<DesktopApp>(shell, std::move(effects), args);
  auto& fx = app->effects();

  shell.set_deep_link_handler([app](const std::vector<std::string>& urls) { app->on_deep_link(urls); });
  // Another plain start of the program brings the window up, as the tray's Open does.
  shell.set_reopen_handler([app] { app->show_main_window(); });
  // The shortcut's handler goes with its registration in setup.
  shell.set_page_load_handler([app](const std::string& w, const std::string& u) { app->on_page_load(w, u); });
  if (fx.register_updater) fx.register_updater(shell, kit);
  shell.set_window_destroyed_handler([app](const std::string& w) { app->on_window_destroyed(w); });
  shell.set_invoke_handler([app](const shell::InvokeRequest& r, shell::Reply reply) { app->on_invoke(r, reply); });

  // The context is built on its own thread with a big stack, before anything else.
  context::PageAssetTable assets = fx.page_assets ? fx.page_assets() : context::PageAssetTable{};
  auto built = fx.build_context(assets);
  if (!built) {
    std::fprintf(err, "%s\n", panic_line(built.error()).c_str());
    std::fflush(err);
    return finish(101);
  }
  app->context() = std::move(*built);

  const auto& ctx = app->context();
  shell.set_identity({ctx.identifier, ctx.product_name, ctx.plugins.deep_link_schemes, {ctx.permissions.window}});
  shell.set_windows(app->context().windows);
  shell.register_app_scheme(std::string(context::app_scheme),
                            [app](const shell::SchemeRequest& r) { return context::serve_page_asset(app->context(), r); });
  shell.set_exit_requested_handler([app](std::optional<int> code) { return app->on_run_event(code); });

  int code = shell.run([app, &shell, kit]() -> Status {
    if (auto& setup = app->effects().setup_updater) {
      if (auto st = setup(shell, kit, app->context()); !st) return st;
    }
    return app->setup_app();
  });
  // Bodies still running are waited for only when the process is not ended
  // right here: end_process leaves them to the operating system.
  if (end_process) return finish(code);
  app->pool().shutdown();
  return code;
}

}  // namespace norv::core
