// The global shortcut: a key grab through keybinder, on X11 only.
#include <keybinder.h>

#include "platform/shell/gtk_shell_impl.hpp"

namespace norv::shell::gtk {

namespace {

// Without gdkx.h: its Xlib macros clash with our names.
bool is_x11_display() {
  // The display is told apart by its GObject type name, so a Wayland session or a missing display
  // gives false.
  GdkDisplay* display = gdk_display_get_default();
  return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

// keybinder warns on standard error when another program holds the keys;
// the caller gets the failure as a value instead, so that warning goes.
void drop_binding_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message && g_str_has_prefix(message, "Binding '")) return;
  g_log_default_handler(domain, level, message, nullptr);
}

gboolean bind_quietly(const char* keystring, KeybinderHandler handler, void* data) {
  // The two extra flags let the filter also match warnings GLib marks as fatal or recursive. It is
  // installed only around the bind call.
  guint id = g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                               drop_binding_warning, nullptr);
  gboolean bound = keybinder_bind_full(keystring, handler, data, nullptr);
  g_log_remove_handler(nullptr, id);
  return bound;
}

}  // namespace

void GtkShell::on_shortcut(const std::string& keystring) {
  auto it = shortcuts_.find(keystring);
  if (it == shortcuts_.end() || !it->second->handler) return;
  // A copy, so the callable outlives its map entry if the handler leads to drop_shortcuts().
  auto handler = it->second->handler;
  guarded("shortcut handler", [&] { handler(ShortcutState::pressed); });
}

Status GtkShell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  if (auto here = main_thread_only("register_shortcut"); !here) return here;
  if (!running_) return fail("the shell is not running");
  auto keystring = keybinder_accelerator(accelerator);
  if (!keystring) return fail(keystring.error());
  if (!is_x11_display()) return fail("global shortcuts need an X11 display");
  // Static, so keybinder is initialised once per process, and only after the X11 check above has
  // passed.
  static bool keybinder_ready = false;
  if (!keybinder_ready) {
    keybinder_init();
    keybinder_ready = true;
  }
  // Duplicates are matched on the converted form, so "Alt+Shift+Space" is looked up as
  // "<Alt><Shift>space".
  if (shortcuts_.contains(*keystring)) {
    return fail(fmt::format("the shortcut \"{}\" is already registered", accelerator));
  }
  auto entry = std::make_unique<ShortcutData>(ShortcutData{this, *keystring, std::move(handler)});
  // keybinder keeps the raw entry pointer. Moving the unique_ptr into the map leaves the object
  // where it is, so the pointer stays valid; a failed bind frees the entry on return.
  gboolean bound = bind_quietly(
      keystring->c_str(),
      +[](const char*, void* user) {
        auto* d = static_cast<ShortcutData*>(user);
        d->shell->on_shortcut(d->keystring);
      },
      entry.get());
  if (!bound) return fail(fmt::format("could not register the shortcut \"{}\"", accelerator));
  shortcuts_.emplace(*keystring, std::move(entry));
  return {};
}

void GtkShell::drop_shortcuts() {
  // Unbind before clearing: the bindings still point at the entries that clear() frees.
  for (const auto& [keystring, entry] : shortcuts_) keybinder_unbind_all(keystring.c_str());
  shortcuts_.clear();
}

}  // namespace norv::shell::gtk
