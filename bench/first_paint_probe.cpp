// Preloaded (LD_PRELOAD) into the program under measure: once a web view's
// page has loaded and two animation frames were drawn after it, writes
// "painted\n" to the descriptor named by FIRST_PAINT_FD.
//
// The program opens its display toolkit itself (the suite loads it with
// dlopen, privately), so this library links none of it: it finds the
// already loaded WebKit and GObject by name when a view starts its load.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {

struct _GObject;
using GObject = _GObject;
using gpointer = void*;
using GCallback = void (*)();
struct _GAsyncResult;
using GAsyncReadyCallback = void (*)(GObject*, _GAsyncResult*, gpointer);

}  // extern "C"

namespace {

constexpr const char* webkit = "libwebkit2gtk-4.1.so.0";
constexpr const char* gobject = "libgobject-2.0.so.0";
constexpr int load_finished = 3;  // WEBKIT_LOAD_FINISHED

constexpr const char* two_frames =
    "await new Promise(function (done) { requestAnimationFrame(function () { requestAnimationFrame(done); }); });"
    "return 1;";

void* loaded_symbol(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  return handle ? dlsym(handle, name) : nullptr;
}

void report(GObject*, _GAsyncResult*, gpointer) {
  if (const char* fd = std::getenv("FIRST_PAINT_FD")) (void)!write(std::atoi(fd), "painted\n", 8);
}

void on_load_changed(GObject* view, int event, gpointer) {
  if (event != load_finished) return;
  using Call = void (*)(GObject*, const char*, long, void*, const char*, const char*, void*, GAsyncReadyCallback,
                        gpointer);
  if (auto call = reinterpret_cast<Call>(loaded_symbol(webkit, "webkit_web_view_call_async_javascript_function"))) {
    call(view, two_frames, -1, nullptr, nullptr, nullptr, nullptr, report, nullptr);
  }
}

void watch(GObject* view) {
  using Connect = unsigned long (*)(gpointer, const char*, GCallback, gpointer, void*, int);
  if (auto connect = reinterpret_cast<Connect>(loaded_symbol(gobject, "g_signal_connect_data"))) {
    connect(view, "load-changed", reinterpret_cast<GCallback>(&on_load_changed), nullptr, nullptr, 0);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void webkit_web_view_load_uri(GObject* view, const char* uri) {
  watch(view);
  using Load = void (*)(GObject*, const char*);
  reinterpret_cast<Load>(loaded_symbol(webkit, "webkit_web_view_load_uri"))(view, uri);
}

__attribute__((visibility("default"))) void webkit_web_view_load_html(GObject* view, const char* html,
                                                                     const char* base) {
  watch(view);
  using Load = void (*)(GObject*, const char*, const char*);
  reinterpret_cast<Load>(loaded_symbol(webkit, "webkit_web_view_load_html"))(view, html, base);
}

}  // extern "C"
