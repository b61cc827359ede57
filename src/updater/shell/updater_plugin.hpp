#pragma once
// The self-updater plugin "norv-updater" as the desktop start-up registers
// it: the kit scheme before the loop, the set-up step once it runs, and the
// Kit lookup for the close decision.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "context/app_context.hpp"
#include "platform/shell/shell.hpp"
#include "updater/kit/kit.hpp"

namespace norv::shell {

class UpdaterPlugin {
 public:
  // busy_count: the busy operations (install, update, sign-in) running now;
  // the installer hand-off waits until there are none, then refuses new
  // ones through refuse_busy.
  explicit UpdaterPlugin(std::function<uint64_t()> busy_count, std::function<void(bool)> refuse_busy = {})
      : busy_count_(std::move(busy_count)), refuse_busy_(std::move(refuse_busy)) {}

  // Before the loop: serves the kit scheme through the managed Kit.
  void register_scheme(Shell& shell, const updater::KitOptions& options);

  // The plugin's set-up: main thread, once the loop is ready. Builds the
  // release facility from the context's updater settings (endpoint, key,
  // install mode) and the production effects.
  Status setup(Shell& shell, updater::KitOptions options, const context::AppContext& context);

  // The Kit's flag `checking`; none before set-up. Any thread.
  std::optional<bool> kit_checking() const { return slot_->checking(); }
  std::shared_ptr<updater::KitSlot> slot() const { return slot_; }

 private:
  std::function<uint64_t()> busy_count_;
  std::function<void(bool)> refuse_busy_;
  std::shared_ptr<updater::KitSlot> slot_ = std::make_shared<updater::KitSlot>();
};

}  // namespace norv::shell
