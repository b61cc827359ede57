#pragma once
// The configuration compiled into the program: who it is, its one window,
// the page's security policy, the plugins' settings and who may call the
// program's commands. Built once at start, read-only afterwards.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "context/page_assets.hpp"
#include "platform/shell/shell.hpp"

namespace norv::context {

inline constexpr std::string_view product_name = "Norv Suite";
inline constexpr std::string_view executable_name = "norv-suite";
inline constexpr std::string_view package_version = norv::package_version;
inline constexpr std::string_view identifier = "digital.norv.suite";
inline constexpr std::string_view main_window_label = "main";

// The scheme the page set is served from, and the origin of its documents.
inline constexpr std::string_view app_scheme = "norv";
inline constexpr std::string_view app_origin = "norv://localhost";
inline constexpr std::string_view deep_link_scheme = "norvsuite";

inline constexpr size_t context_thread_stack_bytes = 8 * 1024 * 1024;

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// A plain "major.minor.patch" version.
Result<Version> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The page's content security policy: directives in order, each with its sources.
struct SecurityPolicy {
  std::vector<std::pair<std::string, std::vector<std::string>>> directives;
  // The policy text, with extra sources added to "script-src" after its own.
  std::string text(const std::vector<std::string>& extra_script_sources = {}) const;
};

struct PluginSettings {
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::string updater_install_mode;
};

// Who may call what. The program's own commands are answered only for its
// own pages: the top frame of the window main, served from the app origin.
// No command of the deep-link, shortcut or updater plugins is granted.
struct Permissions {
  std::string window;
  std::string origin;
  bool top_frame_only = true;
  bool app_has_manifest = false;
  bool plugin_commands_granted = false;

  bool allows_app_command(const shell::InvokeRequest& request) const;
};

// The window's default icon as raw pixels: 8-bit straight RGBA, rows from
// the top; also the tray's picture.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

// 256 x 256: a gold four-pointed star with a glowing centre and a thin gold
// orbit ring on a dark rounded square.
std::span<const unsigned char> default_window_icon_rgba();
inline constexpr int default_window_icon_size = 256;
WindowIcon default_window_icon();

struct AppContext {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;
  SecurityPolicy policy;
  std::string page_folder;
  std::vector<std::string> bundle_icons;
  PluginSettings plugins;
  PackageInfo package;
  PageAssetTable assets;
  WindowIcon default_icon;
  Permissions permissions;

  const shell::WindowConfig* window(std::string_view label) const;
};

// Built from constants only; reads no file and no environment variable.
AppContext build_app_context(PageAssetTable assets);

using ContextBuilder = std::function<AppContext(PageAssetTable)>;

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. Fails when that thread cannot be made or the builder throws.
Result<AppContext> build_app_context_on_thread(PageAssetTable assets, const ContextBuilder& builder = build_app_context);

// Serves the page set: each file decoded with its media type, HTML with the
// policy header; an unknown path falls back to its ".html" form, its
// "/index.html" form and then the page itself.
shell::SchemeResponse serve_page_asset(const AppContext& context, const shell::SchemeRequest& request);

}  // namespace norv::context
