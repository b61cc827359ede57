#pragma once
// The running desktop application: the handle every hook holds.
#include <atomic>
#include <mutex>

#include "core/desktop.hpp"

namespace norv::core {

class DesktopApp final : public LifecycleHost, public std::enable_shared_from_this<DesktopApp> {
 public:
  DesktopApp(shell::Shell& shell, DesktopEffects effects, std::vector<std::string> args);

  // Start-up.
  Status setup_app();
  void apply_startup_links(const std::vector<std::string>& links);

  // Window main, tray and shortcut.
  void show_main_window();
  void on_tray_menu(const std::string& item_id);
  void on_tray_icon(const shell::TrayEvent& event);
  void on_global_shortcut(shell::ShortcutState state);

  // Deep links and page hooks.
  void on_deep_link(const std::vector<std::string>& urls);
  void on_page_load(const std::string& window, const std::string& url);

  void on_window_destroyed(const std::string& window);
  void on_invoke(const shell::InvokeRequest& request, const shell::Reply& reply);
  // True refuses the exit request.
  bool on_run_event(std::optional<int> code);

  // LifecycleHost
  size_t open_window_count() override;
  std::optional<bool> kit_checking() override;
  Status relaunch() override;
  bool tray_available() override;
  void exit(int code) override;
  bool post(std::function<void()> work) override;
  void report(std::string_view line) override;

  shell::Shell& shell() { return shell_; }
  DesktopEffects& effects() { return effects_; }
  const std::shared_ptr<Lifecycle>& lifecycle() const { return lifecycle_; }
  context::AppContext& context() { return context_; }
  WorkerPool& pool() { return pool_; }

 private:
  shell::Shell& shell_;
  DesktopEffects effects_;
  std::vector<std::string> args_;
  std::shared_ptr<Lifecycle> lifecycle_;
  context::AppContext context_;
  std::unique_ptr<CommandSurface> commands_;

  std::atomic<bool> open_assistant_pending_{false};
  std::mutex pending_mutex_;
  std::optional<std::string_view> pending_assistant_context_;  // a key of the ask-link table

  // Declared last, so destroyed first: running command bodies are waited for
  // while the surface and everything they use are still there.
  WorkerPool pool_;
};

}  // namespace norv::core
