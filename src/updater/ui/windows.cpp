/*
 * Builds the updater's menu entries and windows and connects them to the host. A click on a menu
 * entry arrives at on_updater_menu, which either starts an announced check or opens Preferences.
 * Opening Preferences reuses a window that exists; otherwise it builds a config, creates the
 * window and then themes it from the stored appearance. Most functions that need the host return
 * quietly when the kit has none.
 */
#include "updater/ui/windows.hpp"

#include <cctype>

#include <fmt/format.h>

#include "updater/update/check.hpp"
#include "updater/update/install.hpp"
#include "updater/update/messages.hpp"

namespace norv::updater {

namespace {

// A letter first, then letters, digits, plus, minus or dot: "norvkit" and "a+b" pass, "" and
// "1kit" do not.
bool valid_scheme(std::string_view s) {
  // The cast matters because isalpha is undefined for a negative char.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string kit_page_url(const Kit& kit, std::string_view page) {
  return fmt::format("{}://localhost/{}", kit.options.scheme, page);
}

bool kit_scheme_only(std::string_view scheme, std::string_view address) {
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  // The comparison is case-sensitive and covers the whole scheme, so "norvkit2:" does not match
  // "norvkit".
  return address.substr(0, colon) == scheme;
}

Theme theme_of(std::string_view appearance) {
  if (appearance == "dark") return Theme::dark;
  if (appearance == "light") return Theme::light;
  return Theme::system;
}

void apply_appearance(Kit& kit, std::string_view appearance) {
  auto& host = kit.services.host;
  if (!host) return;
  const Theme theme = theme_of(appearance);
  // Also for windows not open yet: at set-up there are none.
  (void)host->set_default_theme(theme);
  for (const auto& label : host->open_windows()) (void)host->set_theme(label, theme);
}

KitWindow settings_window_config(const Kit& kit) {
  KitWindow s;
  s.label = std::string(settings_window_label);
  s.url = kit_page_url(kit, "settings.html");
  s.title = fmt::format("{} Settings", kit.app.product_name);
  s.width = 720;
  s.height = 520;
  s.scheme = kit.options.scheme;
  return s;
}

KitWindow progress_window_config(const Kit& kit) {
  KitWindow s;
  s.label = std::string(progress_window_label);
  // With a scheme that would not parse, the url keeps its default and the rest of the config is
  // still filled in.
  if (valid_scheme(kit.options.scheme)) s.url = kit_page_url(kit, "progress.html");
  s.title = progress_title(kit.app.product_name);
  s.width = 420;
  s.height = 170;
  s.always_on_top = true;
  s.scheme = kit.options.scheme;
  return s;
}

std::vector<MenuEntry> menu_with_updater_items(std::vector<MenuEntry> menu, std::string_view product_name) {
  MenuEntry check{MenuEntry::Kind::item, std::string(check_item_id), "Check for Updates…", "", {}};
  MenuEntry prefs{MenuEntry::Kind::item, std::string(preferences_item_id), "Preferences…", "CmdOrCtrl+,", {}};
  if (!menu.empty() && menu.front().kind == MenuEntry::Kind::submenu) {
    auto& items = menu.front().children;
    // The submenu's first entry stays on top.
    size_t at = std::min<size_t>(1, items.size());
    // With an empty submenu the position is 0, otherwise 1, so the insertion never runs past the
    // end.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), {MenuEntry{MenuEntry::Kind::separator}, check, prefs});
    return menu;
  }
  menu.push_back(MenuEntry{MenuEntry::Kind::submenu, "", std::string(product_name), "", {check, prefs}});
  return menu;
}

Status add_updater_menu(const std::shared_ptr<Kit>& kit) {
  auto& host = kit->services.host;
  if (!host) return {};
  auto menu = host->default_menu();
  if (!menu) return fail(menu.error());
  // The host keeps the handler, so it holds the kit weakly; a click after the kit is gone does
  // nothing.
  std::weak_ptr<Kit> weak = kit;
  return host->set_menu(menu_with_updater_items(std::move(*menu), kit->app.product_name), [weak](const std::string& id) {
    if (auto k = weak.lock()) on_updater_menu(k, id);
  });
}

void open_preferences(Kit& kit) {
  auto& host = kit.services.host;
  if (!host) return;
  if (host->window_exists(settings_window_label)) {
    (void)host->show_and_focus(settings_window_label);
    return;
  }
  KitWindow window_config = settings_window_config(kit);
  if (!valid_scheme(kit.options.scheme)) return;  // the address would not parse
  if (auto made = host->create_kit_window(window_config); !made) {
    print_line(kit.services.err, fmt::format("[norv-updater] could not open Preferences: {}", made.error()));
    return;
  }
  // Runs after creation, so that the new window can be among the open windows that get the theme.
  apply_appearance(kit, prefs_snapshot(kit).appearance);
}

void on_updater_menu(const std::shared_ptr<Kit>& kit, std::string_view id) {
  if (id == check_item_id) {
    spawn_update_check(kit, true, true);
  } else if (id == preferences_item_id) {
    open_preferences(*kit);
  }
}

}  // namespace norv::updater
