// Start → first paint of the real page in the real window, against a bare
// WebKitGTK window showing an empty page, measured in the same run.
//
//   first_paint_bench [ROUNDS]          needs a display (bench/first_paint.sh makes one)
//
// Each round starts this program twice as a fresh process: once as the
// suite's window (the GTK shell, the app context, the page served from the
// compiled asset table, the default icon) and once as a plain GtkWindow with
// a WebKitWebView loading an empty document. Both report the same moment:
// the page has loaded and two animation frames have been drawn after it.
// The time runs from the fork to that report.
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Two frames after the call: the page has been painted.
constexpr const char* after_paint =
    "requestAnimationFrame(function () { requestAnimationFrame(function () { %s; }); });";

void painted() {
  std::fputs("painted\n", stdout);
  std::fflush(stdout);
}

int run_bare(const fs::path& data) {
  gtk_init(nullptr, nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data / "data").c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(+[](WebKitUserContentManager*,
                                                                              WebKitJavascriptResult*, gpointer) {
                     painted();
                     gtk_main_quit();
                   }),
                   nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     char script[256];
                     std::snprintf(script, sizeof script, after_paint,
                                   "window.webkit.messageHandlers.painted.postMessage(1)");
                     webkit_web_view_evaluate_javascript(v, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><head><title>x</title></head><body></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int run_suite(const fs::path& data) {
  using namespace norv;
  auto app = context::build_app_context_on_thread(context::builtin_page_assets());
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  shell::GtkShellOptions options;
  options.runtime_dir = data / "run";
  options.web_data_dir = data / "web";
  options.first_instance_wait = milliseconds(0);
  options.open_external = [](std::string_view) -> Status { return {}; };
  options.window_icon_rgba.assign(app->default_icon.rgba.begin(), app->default_icon.rgba.end());
  options.window_icon_size = app->default_icon.width;
  auto s = shell::make_gtk_shell(std::move(options));
  s->set_identity({"digital.norv.suite.bench" + std::to_string(getpid()), app->product_name, {}, {app->permissions.window}});
  s->register_app_scheme(std::string(context::app_scheme),
                         [&](const shell::SchemeRequest& r) { return context::serve_page_asset(*app, r); });
  s->set_windows(app->windows);
  s->set_invoke_handler([&](const shell::InvokeRequest& r, shell::Reply reply) {
    if (r.command == "__painted") {
      painted();
      s->exit(0);
    }
    reply.reject(shell::command_not_found_text(r.command));
  });
  s->set_page_load_handler([&](const std::string& window, const std::string&) {
    char script[256];
    std::snprintf(script, sizeof script, after_paint, "window.__NORV__.invoke('__painted', {})");
    (void)s->eval_script(window, script);
  });
  s->set_exit_requested_handler([](std::optional<int>) { return false; });
  return s->run([&]() -> Status { return s->create_window(*app->window("main")); });
}

// Milliseconds from the fork to the child's report, or a negative number.
double one_run(const char* self, const char* mode) {
  char dir_template[] = "/tmp/norv-paint-XXXXXX";
  if (!mkdtemp(dir_template)) return -1;
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  auto start = steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execl(self, self, "--child", mode, dir_template, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  double ms = -1;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    if (out.find("painted\n") != std::string::npos) {
      ms = duration<double, std::milli>(steady_clock::now() - start).count();
      break;
    }
  }
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ec;
  fs::remove_all(dir_template, ec);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    fs::path data = argv[3];
    return std::strcmp(argv[2], "bare") == 0 ? run_bare(data) : run_suite(data);
  }
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> bare, suite;
  // One warm-up of each: the first start of WebKit pays for the disk cache.
  (void)one_run(argv[0], "bare");
  (void)one_run(argv[0], "suite");
  for (int i = 0; i < rounds; ++i) {
    double b = one_run(argv[0], "bare");
    double s = one_run(argv[0], "suite");
    if (b < 0 || s < 0) {
      std::fprintf(stderr, "a run did not report its first paint\n");
      return 1;
    }
    bare.push_back(b);
    suite.push_back(s);
  }
  double mb = median(bare), ms = median(suite);
  std::printf("%-28s %10s\n", "window", "median ms");
  std::printf("%-28s %10.0f\n", "bare WebKitGTK, empty page", mb);
  std::printf("%-28s %10.0f\n", "Norv Suite page", ms);
  std::printf("ratio %.2f over %d rounds\n", ms / mb, rounds);
  return 0;
}
