// The baseline of the idle bench: a bare WebKitGTK window of the given size
// playing one clip, muted and looping, in a box of the given size on the
// page's dark background. Prints "playing" once the clip really plays, then
// runs until it is ended. With --close it asks an X window to close, as a
// window manager does when the user clicks the close button.
//
//   idle_bare_window WIDTH HEIGHT CLIP BOX_WIDTH BOX_HEIGHT
//   idle_bare_window --close WINDOW_ID
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// What a window manager sends when the user clicks a window's close button
// (tests/e2e/close_request.cpp).
bool ask_window_to_close(const std::string& id);

namespace {

constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title>
<style>
  html, body { margin: 0; background: #0c0f17; overflow: hidden; }
  video { display: block; margin: 24px; width: %dpx; height: %dpx; object-fit: cover; }
</style></head>
<body><video src="%s" muted loop autoplay playsinline></video>
<script>
  var v = document.querySelector('video');
  (function poll() {
    if (!v.paused && v.currentTime > 0.3) window.webkit.messageHandlers.playing.postMessage(1);
    else setTimeout(poll, 100);
  })();
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--close") return ask_window_to_close(argv[2]) ? 0 : 1;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT CLIP BOX_WIDTH BOX_HEIGHT\n", argv[0]);
    return 2;
  }
  if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  gtk_init(nullptr, nullptr);
  const std::filesystem::path clip = std::filesystem::absolute(argv[3]);
  std::string uri = "file://" + clip.string();
  std::string base = "file://" + clip.parent_path().string() + "/";
  std::string html(std::snprintf(nullptr, 0, page, std::atoi(argv[4]), std::atoi(argv[5]), uri.c_str()) + 1, '\0');
  std::snprintf(html.data(), html.size(), page, std::atoi(argv[4]), std::atoi(argv[5]), uri.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "playing");
  g_signal_connect(content, "script-message-received::playing",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::fputs("playing\n", stdout);
                     std::fflush(stdout);
                   }),
                   nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), base.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
