// What the self-updater adds to the main thread before the window's first
// paint: its set-up (read the preferences, theme, menu), printed as figures
// against reading the same file alone in the same run. The file rewrite and
// every network call run on the auto-check thread, the check 3 s later.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "updater/kit/kit.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using norv::updater::MenuEntry;

// A host that answers at once: the bench measures the updater's own work.
struct NullHost final : norv::updater::UpdaterHost {
  bool window_exists(std::string_view) override { return false; }
  std::vector<std::string> open_windows() override { return {}; }
  norv::Status create_kit_window(const norv::updater::KitWindow&) override { return {}; }
  norv::Status show_and_focus(std::string_view) override { return {}; }
  norv::Status close_window(std::string_view) override { return {}; }
  norv::Status eval_script(std::string_view, std::string_view) override { return {}; }
  norv::Status clear_browsing_data(std::string_view, std::function<void(norv::Status)> done) override {
    done({});
    return {};
  }
  norv::Status set_theme(std::string_view, norv::updater::Theme) override { return {}; }
  norv::Status set_default_theme(norv::updater::Theme) override { return {}; }
  norv::Status set_clipboard_text(std::string_view) override { return {}; }
  norv::Result<std::vector<MenuEntry>> default_menu() override { return std::vector<MenuEntry>{}; }
  norv::Status set_menu(std::vector<MenuEntry>, std::function<void(const std::string&)>) override { return {}; }
  void add_focus_listener(std::string_view, std::function<void()>) override {}
  void restart() override {}
  bool post(std::function<void()> work) override {
    work();
    return true;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  norv::test::TempDir dir;
  auto path = dir / "digital.norv.suite/norv-updater.json";
  norv::updater::Prefs p;
  p.lastChecked = 1'800'000'000;
  p.snoozedVersion = "0.12.0";
  p.snoozedUntil = 1'800'086'400;
  norv::updater::save_prefs(p, path);

  constexpr int rounds = 2000;
  std::vector<double> setup_us, read_us;
  auto host = std::make_shared<NullHost>();
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    auto text = norv::platform::read_file(path);
    auto t1 = Clock::now();
    read_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());

    norv::updater::KitSlot slot;
    norv::updater::KitServices s;
    s.host = host;
    s.start_thread = [](std::function<void()>) {};  // the thread's work is not on the main thread
    auto t2 = Clock::now();
    auto st = norv::updater::setup_updater(slot, {}, {"Norv Suite", "0.11.7", "digital.norv.suite", {}}, s, path);
    auto t3 = Clock::now();
    if (!st || !text) return 1;
    setup_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
  }
  std::printf("updater set-up on the main thread: median %.1f us (reading the file alone: %.1f us, ratio %.2f), %d rounds\n",
              median(setup_us), median(read_us), median(setup_us) / median(read_us), rounds);
  return 0;
}
