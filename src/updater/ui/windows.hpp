#pragma once
// The updater's place in the shell: its menu items, its two windows, the
// navigation filter that keeps them on the kit scheme, and the appearance.
#include <memory>
#include <string>
#include <string_view>

#include "updater/kit/kit.hpp"

namespace norv::updater {

inline constexpr std::string_view settings_window_label = "norv-settings";
inline constexpr std::string_view check_item_id = "norv-check-for-updates";
inline constexpr std::string_view preferences_item_id = "norv-preferences";

// "{scheme}://localhost/{page}"
std::string kit_page_url(const Kit& kit, std::string_view page);

// Allows an address whose scheme (the text before the first colon) is
// exactly the kit scheme.
bool kit_scheme_only(std::string_view scheme, std::string_view address);

// "dark" and "light" exactly; anything else follows the system.
Theme theme_of(std::string_view appearance);

// Themes the application, for windows opened later, and every open window;
// a failure on one leaves the others.
void apply_appearance(Kit& kit, std::string_view appearance);

KitWindow settings_window_config(const Kit& kit);
KitWindow progress_window_config(const Kit& kit);

// The menu with the two items placed: under the first submenu after a
// separator, or in a new submenu named after the product at the end.
std::vector<MenuEntry> menu_with_updater_items(std::vector<MenuEntry> menu, std::string_view product_name);

// Sets the menu and its handler; the first error stops.
Status add_updater_menu(const std::shared_ptr<Kit>& kit);

// The application-wide menu handler; other ids are ignored.
void on_updater_menu(const std::shared_ptr<Kit>& kit, std::string_view id);

// Shows the Settings window, building it when it is not open.
void open_preferences(Kit& kit);

}  // namespace norv::updater
