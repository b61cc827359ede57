#pragma once
// What the updater needs of the application around it: its windows and
// menu (the shell), native dialogs, and the release facility. Each is a
// small interface so that tests can hand in their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace norv::updater {

enum class Theme { system, light, dark };

// One of the updater's own windows.
struct KitWindow {
  std::string label;
  std::string url;    // a kit-scheme address
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool minimizable = false;
  bool always_on_top = false;
  // Navigation is confined to this scheme (kit_scheme_only).
  std::string scheme;
};

struct MenuEntry {
  enum class Kind { item, separator, submenu } kind = Kind::item;
  std::string id;
  std::string text;         // an item's text or a submenu's title
  std::string accelerator;  // "CmdOrCtrl+,"; empty: none
  std::vector<MenuEntry> children;
};

// The application handle as the updater sees it. Everything but post()
// runs on the main thread; other threads hand work over with post().
class UpdaterHost {
 public:
  virtual ~UpdaterHost() = default;
  virtual bool window_exists(std::string_view label) = 0;
  virtual std::vector<std::string> open_windows() = 0;
  virtual Status create_kit_window(const KitWindow& window_config) = 0;
  virtual Status show_and_focus(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual Status eval_script(std::string_view label, std::string_view script) = 0;
  // Clears all website data of the window's webview; done runs on the main
  // thread once the clear has finished. An error return: nothing started,
  // and done is not called.
  virtual Status clear_browsing_data(std::string_view label, std::function<void(Status)> done) = 0;
  virtual Status set_theme(std::string_view label, Theme theme) = 0;
  // The theme of the application itself, which windows opened later take.
  virtual Status set_default_theme(Theme theme) = 0;
  // Puts text on the system clipboard.
  virtual Status set_clipboard_text(std::string_view text) = 0;
  // The shell's default application menu, and setting a menu with the
  // handler of its items.
  virtual Result<std::vector<MenuEntry>> default_menu() = 0;
  virtual Status set_menu(std::vector<MenuEntry> menu, std::function<void(const std::string& id)> on_menu) = 0;
  // Called whenever the window gains the focus.
  virtual void add_focus_listener(std::string_view label, std::function<void()> on_focus) = 0;
  virtual void restart() = 0;
  // Any thread; false once the loop has ended.
  virtual bool post(std::function<void()> work) = 0;
};

// The answer of a dialog: a system button, or the text of a button the
// dialog labelled itself.
struct DialogAnswer {
  enum class Button { yes, no, ok, cancel, label } button = Button::cancel;
  std::string label;
};

// Native dialogs with no owner window. The futures are fulfilled when the
// user answers; the caller waits on them off the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::future<void> show_info(std::string title, std::string message) = 0;
  // "Update available" with "Update now", "On next launch" and "Later".
  virtual std::future<DialogAnswer> show_update_prompt(std::string text) = 0;
};

// A newer release that the check found.
struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;  // the minisign signature, as the manifest gives it
};

// Bytes received in one chunk, and the announced length when there is one.
using DownloadProgress = std::function<void(uint64_t chunk, std::optional<uint64_t> total)>;

// Checks the release manifest, downloads and verifies a package, and hands
// it to the installer.
class UpdateFacility {
 public:
  virtual ~UpdateFacility() = default;
  // None: no newer release.
  virtual Result<std::optional<AvailableUpdate>> check() = 0;
  // The verified package, renamed into place only once its signature holds.
  virtual Result<std::filesystem::path> download(const AvailableUpdate& update, const DownloadProgress& progress) = 0;
  // Starts the installer; once it has started the process ends. Returns an
  // error when it could not start (success only from a host that does not end).
  virtual Status install(const std::filesystem::path& package) = 0;
};

}  // namespace norv::updater
