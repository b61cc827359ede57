// The page's install, end to end in the real window: the desktop road on the
// GTK/WebKitGTK shell under Xvfb, the real command table and app commands,
// a catalogue file named by NORV_LIBRARY_CATALOG whose zip app is served
// from a loopback TLS server, its digest from sha256sum. The page's own
// buttons are pressed; it reports what it showed through the bridge.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "core/app_commands.hpp"
#include "core/desktop.hpp"
#include "install/services.hpp"
#include "platform/process.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/x_session.hpp"

#include "page_probe.hpp"

namespace norv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string run_ok(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  auto r = platform::run_process(argv, {.cwd = cwd, .timeout = 30s});
  if (!r || !r->success()) throw std::runtime_error(argv[0] + " failed: " + (r ? r->err : r.error()));
  return r->out;
}

// Ready once the shelf is drawn with the tool's card.
constexpr const char* ready_when =
    "window.NORV_APP && window.NORV_APP.shelf() && document.querySelector('.card[data-app=tool] [data-action=install]')";

// Presses Install on the tool's card, then the sheet's Install, records
// every phase line and bar width the sheet shows, waits for the reloaded
// shelf, closes the sheet and presses the card's Open.
constexpr const char* install_script = R"JS(
  const out = { kind: 'installed', phases: [], bars: [] };
  try {
    const phase = document.getElementById('sheet-phase');
    const bar = document.getElementById('sheet-bar');
    new MutationObserver(() => {
      out.phases.push(phase.textContent);
      out.bars.push(bar.style.width);
    }).observe(phase, { childList: true, characterData: true, subtree: true });
    send({ kind: 'step', at: 'sheet' });
    document.querySelector('.card[data-app=tool] [data-action=install]').click();
    out.title = document.getElementById('sheet-title').textContent;
    const go = document.getElementById('sheet-go');
    out.ready = !!(await until(() => !go.disabled, 20000));
    out.facts = Array.from(document.querySelectorAll('#sheet-body dt')).map((d) => d.textContent);
    out.progressShown = false;
    send({ kind: 'step', at: 'install', ready: out.ready });
    go.click();
    out.progressShown = !document.getElementById('sheet-progress').hidden;
    await until(() => /^(Installed to |Install failed)/.test(phase.textContent), 60000);
    out.final = phase.textContent;
    send({ kind: 'step', at: 'installed', final: out.final, phases: out.phases.length });
    await until(() => window.NORV_APP.statusOf('tool').installed_path &&
      document.querySelector('.card[data-app=tool] [data-action=open]'), 20000);
    out.status = window.NORV_APP.statusOf('tool');
    out.state = window.NORV_APP.stateOf(window.NORV_APP.entryOf('tool')).label;
    out.statusLine = document.getElementById('subtitle').textContent;
    out.cancel = document.getElementById('sheet-cancel').textContent;
    document.getElementById('sheet-cancel').click();
    out.sheetHidden = document.getElementById('sheet').hidden;
    const open = document.querySelector('.card[data-app=tool] [data-action=open]');
    send({ kind: 'step', at: 'open' });
    open.click();
    await until(() => open.textContent !== 'Open', 20000);
    out.open = open.textContent;
  } catch (e) {
    out.error = String(e && e.stack || e);
  }
  send(out);
)JS";

TEST(PageInstallWindow, ThePageInstallsAZipAppFromTheCatalogueAndOpensIt) {
  std::string why;
  if (!XSession::get(why)) GTEST_SKIP() << why;
  if (find_program("zip").empty() || find_program("sha256sum").empty()) {
    GTEST_SKIP() << "zip and sha256sum are needed (scripts/install-deps installs them)";
  }
  TempDir dir;

  // The app: a script that leaves a mark in its folder when it runs.
  TempDir src;
  auto exe = src.write("Tool/Tool.exe", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/launched\"\n" +
                                             std::string(600 * 1024, '#') + "\n");
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  run_ok({"zip", "-q", "-r", "-0", (src / "tool.zip").string(), "Tool"}, src.path());
  const std::string zip_bytes = read_text(src / "tool.zip");
  const std::string digest = run_ok({"sha256sum", (src / "tool.zip").string()}).substr(0, 64);

  FakeServer server;
  server.routes().Get("/tool.zip", [&](const httplib::Request&, httplib::Response& res) {
    // Streamed in pieces, so the page sees the download progress.
    res.set_content_provider(zip_bytes.size(), "application/zip",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t n = std::min<size_t>(length, 64 * 1024);
                               sink.write(zip_bytes.data() + offset, n);
                               return true;
                             });
  });
  server.start();

  CatalogueFile catalog(dir, R"({"schema":1,"entries":[
    {"id":"tool","name":"Tool","kind":"app","mode":"download","blurb":"A tool to install","release":{"version":"1.4.0"},
     "targets":[{"platform":"windows-x86_64","kind":"zip","file":"Tool-1.4.0-win-x64.zip","size":)" +
                                std::to_string(zip_bytes.size()) + R"(,"url":")" + server.url("/tool.zip") +
                                R"(","sha256":")" + digest + R"("}]}]})");
  ScopedEnv root("NORV_LIBRARY_INSTALL_ROOT", (dir / "apps").string());
  ScopedEnv data("LOCALAPPDATA", (dir / "local").string());

  Reports reports;
  auto fx = page_effects([](install::Services& s) {
    // The test CA stands in for the system's trust store.
    s.catalog.http = platform::HttpClient({.ca_file = TestCa::shared().ca_file().string()});
  });
  fx.handlers.lumeth_cmd = reports.probe_slot();

  // Past the page's own waits (two minutes in all), so what it saw is reported.
  auto run = run_page(std::move(fx), dir.path(), "digital.norv.suite.installtest", ready_when, install_script,
                      reports, "installed", 180s, std::string(SHOT_DIR) + "/window-installed-1120x760.png");
  EXPECT_EQ(run.code, 0);
  ASSERT_TRUE(run.report.has_value()) << "the page never reported its install; what it sent:\n" << reports.dump();
  const json& r = *run.report;
  ASSERT_FALSE(r.contains("error")) << r.dump(2);

  EXPECT_EQ(r["title"], "Install Tool");
  EXPECT_TRUE(r["ready"].get<bool>()) << r.dump(2);
  EXPECT_EQ(r["facts"], json::parse(R"(["Version","Download","Needs on disk","Free on this volume","Goes to","Signing"])"));
  EXPECT_TRUE(r["progressShown"].get<bool>());

  // The phases in order, with download lines counting up to the whole zip.
  std::vector<std::string> names;
  std::vector<std::string> downloads;
  for (const auto& p : r["phases"]) {
    const std::string line = p.get<std::string>();
    const std::string name = line.substr(0, line.find(" — "));
    if (name == "download" && line != name) downloads.push_back(line);
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  const std::vector<std::string> expected_order = {"preflight", "download", "verify", "unpack", "done"};
  std::vector<std::string> seen;
  for (const auto& n : names) {
    if (std::find(expected_order.begin(), expected_order.end(), n) != expected_order.end()) seen.push_back(n);
  }
  EXPECT_EQ(seen, expected_order) << r["phases"].dump(2);
  ASSERT_GE(downloads.size(), 2u) << r["phases"].dump(2);
  EXPECT_NE(downloads.back().find(" of "), std::string::npos);
  const std::string whole = downloads.back().substr(downloads.back().find(" of ") + 4);
  EXPECT_EQ(downloads.back(), "download — " + whole + " of " + whole) << "the last chunk completes the bar";
  bool partial = false;
  for (const auto& w : r["bars"]) partial = partial || (w != "0%" && w != "100%" && w != "");
  EXPECT_TRUE(partial) << "the bar never stood between empty and full: " << r["bars"].dump();

  EXPECT_EQ(r["final"].get<std::string>().rfind("Installed to ", 0), 0u) << r["final"];
  EXPECT_NE(r["final"].get<std::string>().find("This Windows build is unsigned"), std::string::npos) << r["final"];
  EXPECT_EQ(r["status"]["status"], "installed") << r["status"].dump();
  EXPECT_EQ(r["state"], "Installed 1.4.0");
  // The catalogue file counts as a saved copy; the count is what matters here.
  EXPECT_EQ(r["statusLine"].get<std::string>().rfind("1 apps · 1 on this PC", 0), 0u) << r["statusLine"];
  EXPECT_EQ(r["cancel"], "Close");
  EXPECT_TRUE(r["sheetHidden"].get<bool>());

  // Open launched the installed program.
  EXPECT_EQ(r["open"], "Done") << r.dump(2);
  const fs::path mark = fs::path(r["status"]["installed_path"].get<std::string>()).parent_path() / "launched";
  for (int i = 0; i < 100 && !fs::exists(mark); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(mark)) << "the installed app did not run: " << mark;
}

}  // namespace
}  // namespace norv::test
