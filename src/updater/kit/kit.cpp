/*
 * Builds the updater's shared Kit and guards access to it. Set-up fills missing services, loads
 * the preferences, offers the Kit to the slot, applies the appearance, adds the menu and last
 * starts the auto-check thread. Preferences and status each have a lock, and the snapshot
 * functions return copies made under it.
 */
#include "updater/kit/kit.hpp"

#include <thread>

#include "base/time.hpp"
#include "updater/ui/windows.hpp"
#include "updater/update/check.hpp"

namespace norv::updater {

Prefs prefs_snapshot(const Kit& kit) {
  std::lock_guard lock(kit.prefs_mutex);
  return kit.prefs;
}

UpdateStatus status_snapshot(const Kit& kit) {
  std::lock_guard lock(kit.status_mutex);
  return kit.status;
}

// The change runs with prefs_mutex held, which is not recursive: calling prefs_snapshot or
// update_prefs from inside it would deadlock. Saving under the same lock keeps the saves in the
// order of the changes.
void update_prefs(Kit& kit, const std::function<void(Prefs&)>& change) {
  std::lock_guard lock(kit.prefs_mutex);
  change(kit.prefs);
  save_prefs(kit.prefs, kit.prefs_path);
}

std::shared_ptr<Kit> KitSlot::get() const {
  std::lock_guard lock(mutex_);
  return kit_;
}

bool KitSlot::put(std::shared_ptr<Kit> kit) {
  std::lock_guard lock(mutex_);
  if (kit_) return false;
  kit_ = std::move(kit);
  return true;
}

std::optional<bool> KitSlot::checking() const {
  auto kit = get();
  if (!kit) return std::nullopt;
  return kit->checking.load();
}

void print_line(std::FILE* stream, std::string_view line) {
  if (!stream) return;
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

namespace {

void fill_defaults(KitServices& s) {
  if (!s.now) s.now = [] { return unix_now_secs(); };
  if (!s.sleep) s.sleep = [](std::chrono::seconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  // Nothing joins these threads, so the work must own what it uses; the auto-check lambda holds a
  // shared_ptr to the Kit for that reason.
  auto detached = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!s.spawn) s.spawn = detached;
  if (!s.start_thread) s.start_thread = detached;
}

}  // namespace

Status setup_updater(KitSlot& slot, KitOptions options, AppInfo app, KitServices services,
                     std::optional<std::filesystem::path> prefs_path) {
  fill_defaults(services);
  auto kit = std::make_shared<Kit>();
  kit->options = std::move(options);
  kit->prefs_path = prefs_path.value_or(std::filesystem::path());
  kit->app = std::move(app);
  kit->services = std::move(services);
  kit->prefs = load_prefs(kit->prefs_path);
  slot.put(kit);

  // The running version fulfils a pending one. The file is rewritten in
  // every case, but off the main thread so that the first paint never
  // waits for the disk: the auto-check thread saves before it first sleeps.
  {
    // A pending "1.4.0" is cleared when "1.4.0" runs and kept under "1.3.0". The block ends before
    // prefs_snapshot takes the same lock.
    std::lock_guard lock(kit->prefs_mutex);
    if (kit->prefs.pendingVersion && *kit->prefs.pendingVersion == kit->app.version) kit->prefs.pendingVersion.reset();
  }
  apply_appearance(*kit, prefs_snapshot(*kit).appearance);

  if (kit->options.app_menu) {
    if (auto menu = add_updater_menu(kit); !menu) {
      // No thread starts on this path, so the save it would have made happens here.
      update_prefs(*kit, [](Prefs&) {});
      return menu;
    }
  }
  kit->services.start_thread([kit] {
    update_prefs(*kit, [](Prefs&) {});
    auto_check_loop(kit);
  });
  return {};
}

}  // namespace norv::updater
