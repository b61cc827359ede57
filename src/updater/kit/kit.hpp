#pragma once
// The updater's one state object, the Kit, and its set-up.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "updater/kit/host.hpp"
#include "updater/kit/options.hpp"
#include "updater/kit/prefs.hpp"

namespace norv::updater {

// What the updater is doing now; memory only.
struct UpdateStatus {
  std::string phase;
  std::string message;
  std::optional<std::string> version;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// Who the application is, from its context.
struct AppInfo {
  std::string product_name;
  std::string version;  // the package version, a semantic version
  std::string identifier;
  std::vector<std::string> endpoints;  // the updater plugin's
};

// Every effect of the updater, with production values made in one place.
struct KitServices {
  std::shared_ptr<UpdaterHost> host;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<UpdateFacility> facility;
  std::function<uint64_t()> now;
  // Sleeps; false ends the auto-check loop (tests stop it that way).
  std::function<bool(std::chrono::seconds)> sleep;
  // Runs a task elsewhere: the check and its prompt, download and install.
  std::function<void(std::function<void()>)> spawn;
  // Starts a detached thread for the auto-check loop.
  std::function<void(std::function<void()>)> start_thread;
  std::optional<std::filesystem::path> logs_folder;
  std::function<void(const std::filesystem::path&)> open_folder;
  // Starting at login: whether the program is registered, and the switch.
  // Without them the choice stays off.
  std::function<bool()> opens_at_login;
  std::function<Status(bool on)> set_open_at_login;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

struct Kit {
  KitOptions options;
  std::filesystem::path prefs_path;  // empty: no per-user folder, nothing saved
  AppInfo app;
  KitServices services;

  mutable std::mutex prefs_mutex;
  Prefs prefs;
  mutable std::mutex status_mutex;
  UpdateStatus status;
  std::atomic<bool> checking{false};
};

Prefs prefs_snapshot(const Kit& kit);
UpdateStatus status_snapshot(const Kit& kit);
// Changes the preferences and saves them while the lock is held.
void update_prefs(Kit& kit, const std::function<void(Prefs&)>& change);

// The shell's managed state for the Kit: filled once, kept until exit.
class KitSlot {
 public:
  std::shared_ptr<Kit> get() const;
  // The first Kit stays; false when one was there already.
  bool put(std::shared_ptr<Kit> kit);
  // The flag `checking`; none when no Kit is managed.
  std::optional<bool> checking() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Kit> kit_;
};

// One line on a stream, flushed.
void print_line(std::FILE* stream, std::string_view line);

// The plugin's set-up: loads the preferences, clears a pending version the
// running one fulfils, applies the appearance, adds the menu items and
// starts the auto-check thread. Main thread. The Kit is in the slot also
// when a menu error is returned.
Status setup_updater(KitSlot& slot, KitOptions options, AppInfo app, KitServices services,
                     std::optional<std::filesystem::path> prefs_path);

}  // namespace norv::updater
