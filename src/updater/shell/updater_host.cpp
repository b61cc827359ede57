/*
 * Carries out the updater's requests to the application on top of the shell, GTK and WebKit.
 * Windows go through the shell by label, while clearing data and listening for focus need the
 * GtkWindow itself, found by toplevel. Menu entries become actions on the running GtkApplication,
 * each keeping a share of the handler given to set_menu. Callbacks that GTK holds live on the heap
 * and are freed by a destroy notifier or by the callback itself.
 */
#include "updater/shell/updater_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "updater/ui/routes.hpp"
#include "updater/ui/windows.hpp"

namespace norv::shell {

namespace {

using updater::KitWindow;
using updater::MenuEntry;
using updater::Theme;

// The handler of the menu and one item's id, kept by the item's action.
using MenuAction = std::pair<std::shared_ptr<std::function<void(const std::string&)>>, std::string>;

class ShellUpdaterHost final : public updater::UpdaterHost {
 public:
  ShellUpdaterHost(Shell& shell, UpdaterHostOptions options) : shell_(shell), options_(std::move(options)) {
    // Read before set_default_theme can overwrite the same property, so that a later choice other
    // than dark or light can return to the start-up value. Without default settings it stays
    // FALSE.
    if (GtkSettings* s = gtk_settings_get_default()) {
      gboolean dark = FALSE;
      g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
      system_dark_ = dark;
    }
  }

  bool window_exists(std::string_view label) override { return shell_.window_exists(label); }
  std::vector<std::string> open_windows() override { return shell_.open_windows(); }

  Status create_kit_window(const KitWindow& window_config) override {
    WindowConfig config;
    config.label = window_config.label;
    config.url = window_config.url;
    config.title = window_config.title;
    config.width = window_config.width;
    config.height = window_config.height;
    config.resizable = window_config.resizable;
    config.minimizable = window_config.minimizable;
    config.always_on_top = window_config.always_on_top;
    config.center = true;
    // The scheme is copied into the check, since the check is kept in the config and window_config
    // is only a reference.
    config.navigation = [scheme = window_config.scheme](std::string_view address) {
      return updater::kit_scheme_only(scheme, address);
    };
    return shell_.create_window(config);
  }

  Status show_and_focus(std::string_view label) override {
    // A window that cannot be shown ends the call here. Failing to unminimize is ignored, and the
    // result of the activation is what the caller gets.
    if (auto shown = shell_.show_window(label); !shown) return shown;
    (void)shell_.unminimize_window(label);
    return shell_.activate_window(label);
  }
  Status close_window(std::string_view label) override { return shell_.close_window(label); }
  Status eval_script(std::string_view label, std::string_view script) override {
    return shell_.eval_script(label, script);
  }

  // Success here means that the clear has started; its outcome comes later through done. When an
  // error is returned, done has not been called and will not be, so the caller must do its
  // follow-up work itself.
  Status clear_browsing_data(std::string_view label, std::function<void(Status)> done) override {
    GtkWindow* w = toplevel(label);
    GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) return fail(fmt::format("no webview for window \"{}\"", label));
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(child));
    if (!manager) return fail(std::string("the webview has no data manager"));
    // The time span of 0 clears data of whatever age.
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the function allocated for this call, so it is freed however the callback
          // ends.
          std::unique_ptr<std::function<void(Status)>> then(static_cast<std::function<void(Status)>*>(data));
          GError* error = nullptr;
          Status outcome;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            outcome = fail(std::string(error ? error->message : "unknown"));
            g_clear_error(&error);
          }
          if (*then) (*then)(outcome);
        },
        new std::function<void(Status)>(std::move(done)));
    return {};
  }

  Status set_theme(std::string_view, Theme theme) override {
    // GTK 3 themes per application, not per window: every window follows.
    return set_default_theme(theme);
  }

  Status set_default_theme(Theme theme) override {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return fail(std::string("no display settings"));
    // Dark gives TRUE, light gives FALSE, and anything else gives the value remembered by the
    // constructor.
    gboolean dark = theme == Theme::dark ? TRUE : theme == Theme::light ? FALSE : system_dark_;
    g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
    return {};
  }

  Status set_clipboard_text(std::string_view text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail(std::string("no clipboard"));
    // The length is passed because a string_view need not end in a zero byte.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
  }

  // The GTK shell has no menu of its own: the updater adds its submenu.
  Result<std::vector<MenuEntry>> default_menu() override { return std::vector<MenuEntry>{}; }

  Status set_menu(std::vector<MenuEntry> menu, std::function<void(const std::string&)> on_menu) override {
    GApplication* app = g_application_get_default();
    if (!app || !GTK_IS_APPLICATION(app)) return fail(std::string("the application is not running"));
    // Must be set before the entries are appended, because append copies this pointer into each
    // item's action.
    on_menu_ = std::make_shared<std::function<void(const std::string&)>>(std::move(on_menu));
    GMenu* bar = g_menu_new();
    for (const auto& entry : menu) {
      if (auto built = append(GTK_APPLICATION(app), bar, entry); !built) {
        // An entry that cannot be built leaves the application's current menubar in place.
        g_object_unref(bar);
        return built;
      }
    }
    gtk_application_set_menubar(GTK_APPLICATION(app), G_MENU_MODEL(bar));
    // The application holds its own reference by now, so this one is dropped.
    g_object_unref(bar);
    return {};
  }

  void add_focus_listener(std::string_view label, std::function<void()> on_focus) override {
    GtkWindow* w = toplevel(label);
    if (!w) return;
    auto* fn = new std::function<void()>(std::move(on_focus));
    g_signal_connect_data(
        w, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // FALSE lets the event continue to GTK's own focus handling.
          return FALSE;
        }),
        fn, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  }

  // The new process is started before this one ends, so a failed start leaves the user with the
  // running program. Without a relaunch function the program just exits.
  void restart() override {
    if (options_.relaunch) {
      if (auto started = options_.relaunch(); !started) {
        std::fprintf(stderr, "[norv-updater] restart failed: %s\n", started.error().c_str());
        return;
      }
    }
    shell_.exit(0);
  }

  bool post(std::function<void()> work) override { return shell_.post(std::move(work)); }

 private:
  GtkWindow* toplevel(std::string_view label) {
    void* w = options_.toplevel ? options_.toplevel(label) : native_window(shell_, label);
    return w ? GTK_WINDOW(w) : nullptr;
  }

  // Adds one entry to a menu model and calls itself for the children of a submenu. The reference
  // to each model and action made here is dropped once its parent has taken its own, and on the
  // error path too.
  Status append(GtkApplication* app, GMenu* into, const MenuEntry& entry) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        return {};  // sections of the submenu stand for separators
      case MenuEntry::Kind::submenu: {
        GMenu* sub = g_menu_new();
        // Collects the items up to the next separator. Children A, B, separator, C become one
        // section with A and B and a second with C; GTK draws the line between them.
        GMenu* section = g_menu_new();
        for (const auto& child : entry.children) {
          if (child.kind == MenuEntry::Kind::separator) {
            g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
            continue;
          }
          if (auto built = append(app, section, child); !built) {
            g_object_unref(section);
            g_object_unref(sub);
            return built;
          }
        }
        // The last section has no separator after it, so it is added here.
        g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        g_menu_append_submenu(into, entry.text.c_str(), G_MENU_MODEL(sub));
        g_object_unref(sub);
        return {};
      }
      case MenuEntry::Kind::item: {
        // GLib allows letters, digits, "-" and "." in an action name, so an id such as "open:logs"
        // is refused before an action is made.
        if (!g_action_name_is_valid(entry.id.c_str())) return fail(fmt::format("\"{}\" is not a menu id", entry.id));
        GSimpleAction* action = g_simple_action_new(entry.id.c_str(), nullptr);
        // The action shares the handler, so it stays valid for this action even after another
        // set_menu replaces on_menu_.
        auto handler = on_menu_;
        auto* data = new MenuAction(handler, entry.id);
        g_signal_connect_data(
            action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
              auto* p = static_cast<MenuAction*>(d);
              if (p->first && *p->first) (*p->first)(p->second);
            }),
            data,
            +[](gpointer d, GClosure*) {
              delete static_cast<MenuAction*>(d);
            },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
        // Actions of the application are addressed with the "app." prefix: the id "check" becomes
        // "app.check".
        std::string detailed = "app." + entry.id;
        g_menu_append(into, entry.text.c_str(), detailed.c_str());
        if (!entry.accelerator.empty()) {
          std::string accel = gtk_accelerator(entry.accelerator);
          if (accel.empty()) return fail(fmt::format("\"{}\" is not an accelerator", entry.accelerator));
          // GTK expects a list that ends in a null pointer.
          const gchar* accels[] = {accel.c_str(), nullptr};
          gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
        }
        return {};
      }
    }
    return {};
  }

  Shell& shell_;
  UpdaterHostOptions options_;
  gboolean system_dark_ = FALSE;
  std::shared_ptr<std::function<void(const std::string&)>> on_menu_;
};

}  // namespace

std::shared_ptr<updater::UpdaterHost> make_shell_updater_host(Shell& shell, UpdaterHostOptions options) {
  return std::make_shared<ShellUpdaterHost>(shell, std::move(options));
}

// Reads modifiers up to the last part, which must be the key. "CmdOrCtrl+," splits at position 9
// into "<Primary>" and the key ",", giving "<Primary>comma". In "Ctrl++" the rest after the
// modifier is "+", and the search from position 1 finds no further plus, so it is the key.
// Modifier names are case-sensitive. "Ctrl+" has no key and gives an empty result, as does "F5",
// which is neither a named key nor a single letter or digit.
std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  while (true) {
    size_t plus = rest.find('+', 1);  // "Ctrl++" names the plus key
    std::string_view part = rest.substr(0, plus);
    bool last = plus == std::string_view::npos;
    if (!last) {
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") out += "<Primary>";
      else if (part == "Alt") out += "<Alt>";
      else if (part == "Shift") out += "<Shift>";
      else if (part == "Super") out += "<Super>";
      else return {};
      rest = rest.substr(plus + 1);
      continue;
    }
    if (part.empty()) return {};
    static const std::map<std::string_view, std::string_view> named = {
        {",", "comma"}, {".", "period"}, {"+", "plus"}, {"-", "minus"}, {"=", "equal"}, {"Space", "space"}};
    if (auto it = named.find(part); it != named.end()) out += it->second;
    else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) out += ascii_lower(part);
    else return {};
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(out.c_str(), &key, &mods);
    // GTK sets the key to 0 when it cannot parse the text, which makes this the final check on
    // what was built.
    return key ? out : std::string();
  }
}

}  // namespace norv::shell
