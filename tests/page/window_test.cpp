// The real page in the real window: the GTK/WebKitGTK shell on a private X
// display serves the built-in page set through the app context, and the
// page reports through the real bridge what it loaded: its fonts, its theme
// and a background clip that really plays (H.264 through GStreamer).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "platform/process.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

#ifndef SHOT_DIR
#error "SHOT_DIR must name the folder for screenshots"
#endif

namespace norv::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the page sends to the "__probe" command, in order.
class Reports {
 public:
  void add(json value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(value));
    }
    changed_.notify_all();
  }
  std::optional<json> wait(const std::string& kind, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& item : items_) {
        if (item.value("kind", "") == kind) found = item;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> items_;
};

platform::ProcessResult tool(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv, {.timeout = 30s});
  return r ? *r : platform::ProcessResult{};
}

// Waits for the page's fonts, puts a clip host with its pause button into
// the view, plays the clip if the window holds it, waits until it plays and
// reports all of it through the bridge; then reports each change of the
// page's visibility with whether the clip is there and plays.
constexpr const char* probe_script = R"JS((async function () {
  const out = { kind: 'loaded' };
  await document.fonts.ready;
  const faces = ['400 16px OpenSans', '700 16px OpenSans', '800 16px OpenSans', 'italic 700 16px OpenSans'];
  await Promise.all(faces.map((f) => document.fonts.load(f).catch(() => [])));
  out.fonts = Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'OpenSans')
    .map((f) => f.style + ' ' + f.weight + ' ' + f.status).sort();
  out.theme = document.documentElement.getAttribute('data-theme');
  out.background = getComputedStyle(document.body).backgroundColor;
  out.brand = !!document.querySelector('.brand-word') && document.querySelector('.brand-word').naturalWidth > 0;
  const host = document.createElement('section');
  host.className = 'stage stage-night';
  host.setAttribute('data-ambient', 'orbit');
  host.setAttribute('data-control', '');
  document.getElementById('grid').appendChild(host);
  // The button comes with the update that chose what plays.
  const button = await new Promise((resolve) => {
    (function poll() {
      const b = host.querySelector('.ambient-toggle');
      if (b) resolve(b); else setTimeout(poll, 50);
    })();
  });
  out.paint = window.__NORV_PAINT__ || null;
  out.held = { video: !!document.querySelector('video.ambient-film'), button: button.title };
  if (button.title === 'Play background motion') button.click();
  const playing = () => {
    const v = document.querySelector('video.ambient-film');
    return !!v && !v.paused && v.classList.contains('ready') && v.currentTime > 0.3;
  };
  document.addEventListener('visibilitychange', () => {
    const report = (clip) => window.__NORV__.invoke('__probe', { kind: document.visibilityState, clip: clip });
    if (document.visibilityState === 'hidden') {
      report(!!document.querySelector('video.ambient-film'));
      return;
    }
    (function poll(tries) {
      if (playing() || tries === 0) report(playing()); else setTimeout(() => poll(tries - 1), 100);
    })(300);
  });
  out.clip = await new Promise((resolve) => {
    const start = Date.now();
    (function poll() {
      const v = document.querySelector('video.ambient-film');
      if (v && v.classList.contains('ready') && v.currentTime > 0.3) {
        resolve({ playing: true, width: v.videoWidth, height: v.videoHeight, src: v.currentSrc });
      } else if (Date.now() - start > 30000) {
        resolve({ playing: false, error: v && v.error ? v.error.code : null, state: v ? v.readyState : -1,
          visibility: document.visibilityState, reduced: matchMedia('(prefers-reduced-motion: reduce)').matches });
      } else {
        setTimeout(poll, 100);
      }
    })();
  });
  window.__NORV__.invoke('__probe', out);
})();)JS";

TEST(PageWindow, PaintsThePageWithItsFontsAndPlaysItsClip) {
  std::string why;
  if (!XSession::get(why)) GTEST_SKIP() << why;
  TempDir dir;
  Reports reports;

  const context::AppContext app = context::build_app_context(context::builtin_page_assets());
  shell::GtkShellOptions options;
  options.runtime_dir = dir / "run";
  options.web_data_dir = dir / "web";
  options.first_instance_wait = 0ms;
  options.open_external = [](std::string_view) -> Status { return {}; };
  // As the program starts its shell: the window carries the default icon.
  options.window_icon_rgba.assign(app.default_icon.rgba.begin(), app.default_icon.rgba.end());
  options.window_icon_size = app.default_icon.width;
  auto s = shell::make_gtk_shell(std::move(options));
  s->set_identity({"digital.norv.suite.pagetest", app.product_name, {}, {app.permissions.window}});
  s->register_app_scheme(std::string(context::app_scheme),
                         [&app](const shell::SchemeRequest& r) { return context::serve_page_asset(app, r); });
  s->set_windows(app.windows);
  s->set_invoke_handler([&](const shell::InvokeRequest& r, shell::Reply reply) {
    if (r.command == "__probe") {
      reports.add(r.args);
      reply.resolve(nullptr);
      return;
    }
    reply.reject(shell::command_not_found_text(r.command));
  });
  s->set_page_load_handler([&](const std::string& window, const std::string&) {
    reports.add(json{{"kind", "page-load"}, {"window", window}});
  });
  s->set_exit_requested_handler([](std::optional<int>) { return false; });

  std::optional<json> loaded, hidden, shown_again;
  std::string window_id;
  std::string icon;
  std::thread driver([&] {
    if (reports.wait("page-load")) {
      s->post([&] { (void)s->eval_script("main", probe_script); });
      loaded = reports.wait("loaded", 90s);
    }
    // A picture of the window as it stands, once the clip had its chance.
    auto ids = tool({"xdotool", "search", "--onlyvisible", "--name", "^Norv Suite$"}).out;
    window_id = ids.substr(0, ids.find('\n'));
    // The size of the icon the window carries (its pixels are not shown).
    if (!window_id.empty()) icon = tool({"xprop", "-id", window_id, "-notype", "-len", "8", "_NET_WM_ICON"}).out;
    if (!window_id.empty() && !find_program("import").empty()) {
      (void)tool({"import", "-window", window_id, std::string(SHOT_DIR) + "/window-1120x760.png"});
    }
    // Hidden as a desktop hides it (the window unmapped from outside), then shown again.
    if (loaded && !window_id.empty() && tool({"xdotool", "windowunmap", window_id}).success()) {
      hidden = reports.wait("hidden");
      if (hidden && tool({"xdotool", "windowmap", window_id}).success()) shown_again = reports.wait("visible", 90s);
    }
    s->post([&] { s->exit(0); });
  });
  int code = s->run([&]() -> Status { return s->create_window(*app.window("main")); });
  driver.join();
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(loaded.has_value()) << "the page never reported";

  const json& page = *loaded;
  EXPECT_EQ(page["fonts"], json::parse(R"(["italic 700 loaded", "normal 400 loaded", "normal 700 loaded",
                                          "normal 800 loaded"])"))
      << page.dump(2);
  EXPECT_EQ(page["theme"], "dark");
  EXPECT_EQ(page["background"], "rgb(12, 15, 23)");
  EXPECT_TRUE(page["brand"].get<bool>()) << "the wordmark did not load";
  // Painted without compositing, the window holds its clip until the user plays it.
  EXPECT_EQ(page["paint"], "software");
  EXPECT_EQ(page["held"], json({{"video", false}, {"button", "Play background motion"}})) << page.dump();
  EXPECT_TRUE(page["clip"]["playing"].get<bool>()) << page.dump();
  EXPECT_EQ(page["clip"]["width"], 800);
  EXPECT_EQ(page["clip"]["height"], 450);

  ASSERT_FALSE(window_id.empty()) << "no window named Norv Suite was mapped";
  ASSERT_TRUE(hidden.has_value()) << "the page was not told that its window was hidden";
  EXPECT_EQ((*hidden)["clip"], false) << "the clip still plays in the hidden window";
  ASSERT_TRUE(shown_again.has_value()) << "the page was not told that its window was shown again";
  EXPECT_EQ((*shown_again)["clip"], true) << "the clip did not resume";
  EXPECT_NE(icon.find("Icon (256 x 256)"), std::string::npos) << icon;

  if (!find_program("convert").empty()) {
    auto colours = tool({"convert", std::string(SHOT_DIR) + "/window-1120x760.png", "-format", "%k", "info:"}).out;
    EXPECT_GT(std::atoi(colours.c_str()), 100) << "the window did not paint the page";
    std::cout << "screenshot: " << SHOT_DIR << "/window-1120x760.png\n";
  }
}

}  // namespace
}  // namespace norv::test
