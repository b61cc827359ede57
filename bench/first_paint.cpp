// Start → first paint of the program's window, against a bare WebKitGTK
// window showing an empty page, measured in the same run.
//
//   first_paint_bench PROBE PROGRAM [ROUNDS]     needs a display and a session bus
//                                                (bench/first_paint.sh makes both)
//
// Each round starts two fresh processes: PROGRAM as a user starts it (its
// own executable, which loads its display shell, registers on the session
// bus, sets up its tray, shortcut and updater and opens its window) and
// this program as a plain GtkWindow with a WebKitWebView loading an empty
// document. Both have PROBE preloaded, which reports the same moment in
// either: the page has loaded and two animation frames were drawn after it.
// The time runs from the fork to that report; the process is then ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A start that has not painted by then has failed.
constexpr int paint_limit_ms = 120'000;

int run_bare(const fs::path& data) {
  gtk_init(nullptr, nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data / "data").c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><head><title>x</title></head><body></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Milliseconds from the fork to the child's report, or a negative number.
double one_run(const char* probe, const std::vector<std::string>& command) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  auto start = steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(pipefd[0]);
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 1);
    setenv("LD_PRELOAD", probe, 1);
    setenv("FIRST_PAINT_FD", std::to_string(pipefd[1]).c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string out;
  double ms = -1;
  pollfd wait_for{pipefd[0], POLLIN, 0};
  while (poll(&wait_for, 1, paint_limit_ms) > 0) {
    char buf[64];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;  // it ended without a paint
    out.append(buf, static_cast<size_t>(n));
    if (out.find("painted\n") != std::string::npos) {
      ms = duration<double, std::milli>(steady_clock::now() - start).count();
      break;
    }
  }
  close(pipefd[0]);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0 && std::strcmp(argv[2], "bare") == 0) {
    return run_bare(argv[3]);
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROBE PROGRAM [ROUNDS]\n", argv[0]);
    return 2;
  }
  // WebKit's sandbox cannot start as root (the build machine's containers).
  if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  const char* probe = argv[1];
  const std::vector<std::string> suite = {argv[2]};
  const char* home = std::getenv("HOME");
  const std::vector<std::string> bare = {argv[0], "--child", "bare", std::string(home ? home : "/tmp") + "/bare-web"};
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::vector<double> bare_ms, suite_ms;
  // One warm-up of each: the first start pays for the disk and the caches
  // (fonts, media registry, the page's stores) that a user's machine has.
  (void)one_run(probe, bare);
  (void)one_run(probe, suite);
  for (int i = 0; i < rounds; ++i) {
    double b = one_run(probe, bare);
    double s = one_run(probe, suite);
    if (b < 0 || s < 0) {
      std::fprintf(stderr, "a %s start did not report its first paint\n", b < 0 ? "bare" : "program");
      return 1;
    }
    bare_ms.push_back(b);
    suite_ms.push_back(s);
  }
  double mb = median(bare_ms), ms = median(suite_ms);
  std::printf("%-28s %10s\n", "window", "median ms");
  std::printf("%-28s %10.0f\n", "bare WebKitGTK, empty page", mb);
  std::printf("%-28s %10.0f\n", "norv-suite, its window", ms);
  std::printf("ratio %.2f over %d rounds\n", ms / mb, rounds);
  return 0;
}
