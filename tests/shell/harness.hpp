#pragma once
// Drives a real GTK shell from a test: the loop runs on the test's main
// thread, the scenario on a driver thread that waits for what the shell's
// handlers and the test page report.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/gtk_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

namespace norv::test {

using nlohmann::json;
using namespace std::chrono_literals;

// What happened, in order, from any thread.
class Log {
 public:
  void add(std::string kind, json value = nullptr);
  // The first entry of that kind at or after position `from`.
  std::optional<json> wait(const std::string& kind, std::chrono::milliseconds limit = 30s, size_t from = 0);
  // The first entry of that kind that also satisfies pred.
  std::optional<json> wait_for(const std::string& kind, const std::function<bool(const json&)>& pred,
                               std::chrono::milliseconds limit = 30s, size_t from = 0);
  std::vector<json> all(const std::string& kind) const;
  size_t size() const;
  std::string dump() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> entries_;
};

// The test site: a small page of our own, served from the app scheme (and
// from a foreign scheme for the origin checks). POST /report records
// {name, value} as "report:<name>" with the window that sent it.
shell::SchemeHandler test_site(Log& log, bool with_policy);

inline const char* const app_scheme = "norv";
inline const char* const foreign_scheme = "norvtest";

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  shell::GtkShellOptions options();
  // A shell with the test site on both schemes and every hook logged.
  std::unique_ptr<shell::Shell> make_shell(shell::GtkShellOptions opts);
  std::unique_ptr<shell::Shell> make_shell() { return make_shell(options()); }

  // Runs the loop with setup; driver runs on its own thread and must end
  // the loop (exit) itself. A watchdog ends a stuck run with code 99.
  int run(shell::Shell& s, std::function<Status()> setup, std::function<void()> driver,
          std::chrono::seconds limit = 90s);

  // Runs f on the main thread and returns its result.
  template <class F>
  auto on_main(shell::Shell& s, F f) -> decltype(f()) {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    if (!s.post([task] { (*task)(); })) throw std::runtime_error("the loop has ended");
    return result.get();
  }

  // Waits until window `label` reports its page as loaded.
  json wait_loaded(const std::string& label, size_t from = 0);

  shell::WindowConfig window(std::string label, std::string url = "index.html", int width = 640, int height = 480);

  XSession* x_ = nullptr;
  TempDir dir_;
  Log log_;
  // Set by the exit-requested handler's test: refuse requests without code.
  bool refuse_uncoded_exit_ = false;
  // Replies the "hold" command keeps, by key.
  std::mutex held_mutex_;
  std::map<std::string, shell::Reply> held_;
  std::vector<std::thread> workers_;
};

}  // namespace norv::test
