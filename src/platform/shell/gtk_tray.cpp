// The tray icon: an ayatana indicator with a picture written to a private
// folder and a menu exported over D-Bus.
#include <unistd.h>

#include "platform/folders.hpp"
#include "platform/shell/gtk_shell_impl.hpp"

namespace norv::shell::gtk {

Status GtkShell::write_tray_picture(const TrayConfig& config, std::string& icon_name) {
  if (config.width <= 0 || config.height <= 0 ||
      config.rgba.size() != static_cast<size_t>(config.width) * static_cast<size_t>(config.height) * 4) {
    return fail(fmt::format("the tray icon needs {} x {} x 4 bytes of RGBA, got {}", config.width, config.height,
                            config.rgba.size()));
  }
  if (tray_dir_.empty()) {
    std::filesystem::path dir = options_.runtime_dir;
    if (dir.empty()) dir = std::filesystem::path(g_get_user_runtime_dir()) / application_id();
    if (auto made = platform::create_private_dirs(dir); !made) {
      return fail(fmt::format("could not make the tray icon folder: {}", made.error()));
    }
    tray_dir_ = dir;
  }
  // A new name each time: tray hosts cache pictures by name.
  icon_name = fmt::format("{}-{}-{}", config.id, getpid(), ++tray_serial_);
  std::filesystem::path file = tray_dir_ / (icon_name + ".png");
  GBytes* bytes = g_bytes_new(config.rgba.data(), config.rgba.size());
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.width, config.height,
                                                config.width * 4));
  g_bytes_unref(bytes);
  Error error;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", error.out(), nullptr)) {
    return fail(fmt::format("could not write the tray icon: {}", error.text()));
  }
  remove_tray_picture();
  tray_picture_ = file;
  return {};
}

void GtkShell::remove_tray_picture() {
  if (tray_picture_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(tray_picture_, ec);
  tray_picture_.clear();
}

void GtkShell::drop_tray_menu() {
  if (!tray_menu_) return;
  gtk_widget_destroy(tray_menu_);
  g_object_unref(tray_menu_);
  tray_menu_ = nullptr;
}

void GtkShell::drop_tray() {
  if (tray_timeout_) g_source_remove(tray_timeout_);
  tray_timeout_ = 0;
  indicator_.reset();
  drop_tray_menu();
  remove_tray_picture();
}

void GtkShell::on_tray_item(const std::string& id) {
  if (tray_menu_handler_) guarded("tray menu handler", [&] { tray_menu_handler_(id); });
}

bool GtkShell::tray_host_present() {
  // The StatusNotifier watcher says whether a host (a panel, a dock) shows
  // the items; asked without starting one.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool present = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(value) != FALSE;
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return present;
}

Status GtkShell::set_tray(const TrayConfig& config, std::function<void(const std::string&)> on_menu,
                          std::function<void(const TrayEvent&)> on_icon) {
  if (auto here = main_thread_only("set_tray"); !here) return here;
  if (!running_) return fail("the shell is not running");
  if (config.id.empty()) return fail("the tray icon needs an id");
  std::string icon_name;
  if (auto written = write_tray_picture(config, icon_name); !written) return written;

  // Our own reference: the indicator drops its one when it goes.
  GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled ? TRUE : FALSE);
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* d = static_cast<MenuItemData*>(data);
          d->shell->on_tray_item(d->id);
        }),
        new MenuItemData{this, item.id}, [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  tray_menu_handler_ = std::move(on_menu);
  // StatusNotifier hosts open the menu on a click and tell the item nothing
  // else, so the icon handler is kept but never called here.
  tray_icon_handler_ = std::move(on_icon);
  std::string dir = tray_dir_.string();
  // When no tray host answers, the indicator falls back to a status icon and
  // then looks for this folder in the icon theme's search path, reading past
  // the end of the list unless it finds it: so it is always there first.
  if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count && !listed; ++i) listed = dir == paths[i];
    g_strfreev(paths);
    if (!listed) gtk_icon_theme_append_search_path(theme, dir.c_str());
  }
  if (!indicator_) {
    indicator_ = adopt(app_indicator_new_with_path(config.id.c_str(), icon_name.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str()));
    g_signal_connect(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                       static_cast<GtkShell*>(self)->tray_connected_ = connected;
                     }),
                     this);
    // Whatever the host, no tray makes the program fail: say it once.
    tray_timeout_ = g_timeout_add_seconds(
        5,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          self->tray_timeout_ = 0;
          // Without a host at all the close ends the program; nothing to say.
          if (!self->tray_connected_ && !self->tray_warned_ && self->tray_host_present()) {
            self->tray_warned_ = true;
            report("no tray host answered; the program keeps running without a visible tray icon");
          }
          return G_SOURCE_REMOVE;
        },
        this);
  } else {
    app_indicator_set_icon_theme_path(indicator_.get(), dir.c_str());
    app_indicator_set_icon_full(indicator_.get(), icon_name.c_str(), config.tooltip.c_str());
  }
  app_indicator_set_title(indicator_.get(), config.tooltip.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  drop_tray_menu();
  tray_menu_ = menu;
  return {};
}

}  // namespace norv::shell::gtk
