/*
 * Drives complete installs against a local TLS server and a sandboxed apps folder. The fixture
 * builds a real zip once per test, serves it, and writes a catalogue whose entry carries its
 * address, size and checksum. Each install then reports its phases through a callback, and the
 * tests compare those reports, the files left behind and the error texts. A test first calls
 * catalog_with, which creates the sandbox, and only then replaces services such as the free space
 * query. Checksum and naming helpers are tested at the top without the fixture.
 */
#include "install/pipeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "fixture.hpp"
#include "install/digest.hpp"
#include "install/marker.hpp"
#include "platform/files.hpp"
#include "support/fake_server.hpp"
#include "support/stream_capture.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;
using test_fixture::Sandbox;

// A volume of fixed size: what lies under root is used, the rest is free.
FreeSpaceQuery fixed_volume(fs::path root, uint64_t capacity) {
  // The path asked about is ignored and the tree is walked anew on each query, so a partial file
  // written or removed between two queries changes the answer at once.
  return [root = std::move(root), capacity](const fs::path&) -> Result<uint64_t> {
    uint64_t used = 0;
    std::error_code ec;
    // The error_code forms keep a missing root from throwing: the walk ends at once and the whole
    // capacity is free.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) used += it->file_size();
    }
    // The values are unsigned, so an overfull volume must give 0 here; the subtraction would wrap
    // to a huge number.
    return used > capacity ? 0 : capacity - used;
  };
}

// Throws instead of asserting, because it returns a value and gtest's fatal assertions work only
// in functions returning void. The exception fails the test and carries the tool's error output.
std::string run_ok(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  auto r = platform::run_process(argv, {.cwd = cwd});
  if (!r || !r->success()) throw std::runtime_error(argv[0] + " failed: " + (r ? r->err : r.error()));
  return r->out;
}

// The tool prints 64 hex digits followed by the file name, so the cut keeps just the digest.
std::string sha256sum(const fs::path& file) { return run_ok({"sha256sum", file.string()}).substr(0, 64); }

TEST(Sha256, MatchesSha256sumAndComparesLeniently) {
  test::TempDir dir;
  // The 17 extra bytes leave a short last read, and the pattern repeats every 251 bytes, so
  // power-of-two blocks differ from their neighbours and a lost or swapped block would change the
  // digest.
  std::string big(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{{"empty", ""}, {"big", big}}) {
    auto file = dir.write(name, body);
    auto d = sha256_file(file);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, sha256sum(file)) << name;
  }
  EXPECT_EQ(sha256_file(dir / "missing").error(), "No such file or directory (os error 2)");

  const std::string h = sha256sum(dir / "empty");
  std::string upper = h;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Surrounding whitespace and letter case are ignored, but an empty or blank checksum never
  // matches, not even another blank one. Otherwise a missing checksum could pass as verified.
  EXPECT_TRUE(sha256_matches(" " + upper + "\n", h));
  EXPECT_FALSE(sha256_matches("", ""));
  EXPECT_FALSE(sha256_matches("   ", "   "));
  EXPECT_FALSE(sha256_matches(h.substr(1), h));
  EXPECT_FALSE(sha256_matches(h.substr(0, 63) + "0", h.substr(0, 63) + "1"));
}

TEST(InstallNames, FileNamesAndNotes) {
  // Only the part after the last slash or backslash is kept, so a feed cannot steer the file out
  // of the download folder. When nothing usable is left, as with "folder/.." or ".", the name is
  // built from the slug.
  const std::pair<std::optional<std::string>, std::string> files[] = {
      {"Tool-1.0-win-x64.zip", "Tool-1.0-win-x64.zip"},
      {"../../etc/evil.zip", "evil.zip"},
      {"builds\\win\\setup.exe", "setup.exe"},
      {"folder/..", "tool-win-x64.zip"},
      {"folder/", "tool-win-x64.zip"},
      {".", "tool-win-x64.zip"},
      {std::nullopt, "tool-win-x64.zip"},
  };
  for (const auto& [file, want] : files) EXPECT_EQ(download_file_name(file, "tool"), want) << file.value_or("-");
  // The slug gets the same treatment: "../x" loses its folder part before the suffix is added.
  EXPECT_EQ(download_file_name(std::nullopt, "../x"), "x-win-x64.zip");
  // Only the last extension is replaced, so setup.tar.gz becomes setup.tar.part; a name without
  // one gets .part appended.
  EXPECT_EQ(partial_file_name("app-win-x64.zip"), "app-win-x64.part");
  EXPECT_EQ(partial_file_name("setup.tar.gz"), "setup.tar.part");
  EXPECT_EQ(partial_file_name("README"), "README.part");

  const std::string tail =
      ". Its sha256 matched the published checksum; Windows SmartScreen may still warn on first open (More info → "
      "Run anyway).";
  EXPECT_EQ(signing_note(std::nullopt), "this Windows build is unsigned (no publisher signature)" + tail);
  EXPECT_EQ(signing_note("unsigned"), "this Windows build is unsigned (no publisher signature)" + tail);
  EXPECT_EQ(signing_note("signed by Norv Digital"), "this Windows build is signed by Norv Digital" + tail);
  EXPECT_EQ(install_progress("tool", "download", 5, 10).dump(),
            R"({"done":5,"phase":"download","slug":"tool","total":10})");
}

// A zip build of an app named "Tool", served over TLS with its feed.
struct Pipeline : ::testing::Test {
  test::FakeServer server;
  // Replaced by each catalog_with call, so services a test has overridden return to the fixture's
  // defaults with the new sandbox.
  std::unique_ptr<Sandbox> box;
  std::string zip_bytes;
  std::string digest;
  std::vector<std::string> phases;
  // Counts requests to /tool.zip only. Other routes leave it alone, unless they redirect there.
  int gets = 0;

  void SetUp() override {
    test::TempDir src;
    // Together with zip's -0, which stores without compressing, this makes the archive longer than
    // three read blocks, so a download has several full blocks and a remainder to report.
    src.write("Tool/Tool.exe", std::string(3 * download_read_buffer + 1234, 'T'));
    src.write("Tool/readme.txt", "hello");
    run_ok({"zip", "-q", "-r", "-0", (src / "tool.zip").string(), "Tool"}, src.path());
    zip_bytes = test::read_text(src / "tool.zip");
    digest = sha256sum(src / "tool.zip");
    server.routes().Get("/tool.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++gets;
      res.set_content(zip_bytes, "application/zip");
    });
    server.start();
  }

  // The catalogue with one download entry; target_json fills its Windows target.
  void catalog_with(const std::string& target_json, const std::string& extra = "") {
    // The macOS target comes first so that picking a target has something to pass over. The extra
    // text lands after the tool entry is closed, so it must begin with a comma.
    box = std::make_unique<Sandbox>(R"({"schema":1,"entries":[{"id":"tool","name":"Tool","kind":"app","mode":"download",
      "release":{"version":"1.4.0"},"targets":[{"platform":"darwin-aarch64","kind":"dmg","url":"https://x/t.dmg"},)" +
                                    target_json + "]}" + extra + "]}");
    // The client must know the test authority's certificate, or the TLS handshake with the local
    // server would fail.
    box->services.catalog.http = platform::HttpClient({.ca_file = test::TestCa::shared().ca_file().string()});
    box->services.is_running = [](std::string_view) { return false; };
  }
  // The checksum defaults to the archive's real digest; a test passes another one to provoke a
  // mismatch. The size is always the archive's, whatever the path serves.
  std::string zip_target(const std::string& path = "/tool.zip", std::optional<std::string> sha = std::nullopt) {
    return R"({"platform":"windows-x86_64","kind":"zip","file":"Tool-1.4.0-win-x64.zip","size":)" +
           std::to_string(zip_bytes.size()) + R"(,"url":")" + server.url(path) + R"(","sha256":")" +
           sha.value_or(digest) + R"(","signing":"unsigned"})";
  }
  Result<InstallReport> install(bool replace = false) {
    // Cleared here so that each run's reports are compared on their own. Code that calls
    // run_install directly has to clear the list itself.
    phases.clear();
    return run_install("tool", replace,
                       [this](std::string_view phase, uint64_t done, uint64_t total) {
                         phases.push_back(fmt::format("{} {} {}", phase, done, total));
                       },
                       box->services);
  }
  fs::path downloads() const { return box->root / ".downloads"; }
};

TEST_F(Pipeline, TakesAZipThroughEveryPhaseToAMarkedFolder) {
  catalog_with(zip_target());
  std::optional<std::pair<bool, bool>> at_verify;  // partial, final
  // Calls run_install directly because the callback must look at the disk at the moment of the
  // verify report, when the partial file still has its temporary name.
  auto r = run_install("tool", false,
                       [&](std::string_view phase, uint64_t done, uint64_t total) {
                         phases.push_back(fmt::format("{} {} {}", phase, done, total));
                         if (phase == "verify") {
                           at_verify = {fs::exists(downloads() / "Tool-1.4.0-win-x64.part"),
                                        fs::exists(downloads() / "Tool-1.4.0-win-x64.zip")};
                         }
                       },
                       box->services);
  ASSERT_TRUE(r) << r.error();
  // A fresh download is verified under its partial name, renamed only then.
  EXPECT_EQ(at_verify, (std::pair{true, false}));
  const fs::path exe = box->root / "Tool" / "Tool.exe";
  EXPECT_EQ(*r, (InstallReport{"tool", exe.string(), "1.4.0", false, false, false, "", signing_note("unsigned")}));
  const std::string n = std::to_string(zip_bytes.size());
  // One report per block written, however the network cut the body: the
  // full blocks, then the rest.
  std::vector<std::string> expected{"preflight 0 0", "download 0 " + n};
  // The strict comparison leaves the final size to the line after the loop, so an archive that is
  // an exact multiple of the block size would not be expected twice.
  for (uint64_t at = download_read_buffer; at < zip_bytes.size(); at += download_read_buffer) {
    expected.push_back(fmt::format("download {} {}", at, n));
  }
  expected.push_back("download " + n + " " + n);
  for (const char* phase : {"verify 0 0", "unpack 0 0", "done 0 0"}) expected.push_back(phase);
  EXPECT_EQ(phases, expected);
  EXPECT_EQ(sha256sum(downloads() / "Tool-1.4.0-win-x64.zip"), digest);
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.part"));
  auto marker = parse_marker(test::read_text(box->root / "Tool/.norv-library.json"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, (Marker{"tool", "Tool", "1.4.0", "Tool.exe", "zip", digest, "unsigned"}));

  // The verified build in the cache is not fetched again.
  auto again = install(true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(gets, 1);
  // No download report appears at all: the cached file goes straight to the checksum.
  EXPECT_EQ(phases, (std::vector<std::string>{"preflight 0 0", "verify 0 0", "unpack 0 0", "done 0 0"}));

  // Without the replace flag the existing folder stops the run after the download.
  auto kept = install(false);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), (box->root / "Tool").string() + " already exists — use Update/replace to overwrite it");
}

TEST_F(Pipeline, ACorruptCachedBuildIsFetchedAgain) {
  catalog_with(zip_target());
  // The comma operator creates the folder before the file is written. The name is the one the feed
  // gives, so the run finds this file and has to reject it by its digest.
  test::write_text((fs::create_directories(downloads()), downloads() / "Tool-1.4.0-win-x64.zip"), "stale bytes");
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(sha256sum(downloads() / "Tool-1.4.0-win-x64.zip"), digest);
}

TEST_F(Pipeline, WithoutContentLengthEveryChunkHasTotalZero) {
  server.routes().Get("/chunked.zip", [this](const httplib::Request&, httplib::Response& res) {
    // A chunked response carries no Content-Length. The provider is called with a growing offset
    // and sends at most 100000 bytes each time until it signals the end.
    res.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
      if (offset >= zip_bytes.size()) {
        sink.done();
        return true;
      }
      size_t n = std::min<size_t>(100000, zip_bytes.size() - offset);
      return sink.write(zip_bytes.data() + offset, n);
    });
  });
  catalog_with(zip_target("/chunked.zip"));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  // The opening report takes its total from the feed's size, before the server has answered. Later
  // ones use the response's length, which is unknown here and shown as 0.
  EXPECT_EQ(phases[1], "download 0 " + std::to_string(zip_bytes.size()));
  // The last three reports are verify, unpack and done, so the fourth from the end is the final
  // download report.
  const std::string last_download = phases[phases.size() - 4];
  EXPECT_EQ(last_download, "download " + std::to_string(zip_bytes.size()) + " 0");
  for (size_t i = 2; i + 3 < phases.size(); ++i) EXPECT_TRUE(phases[i].ends_with(" 0")) << phases[i];
}

TEST_F(Pipeline, FollowsRedirects) {
  server.routes().Get("/moved.zip", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/tool.zip"); });
  catalog_with(zip_target("/moved.zip"));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(gets, 1);
}

TEST_F(Pipeline, AStalePartialFileDoesNotCountAgainstTheFreeSpace) {
  catalog_with(zip_target());
  // If the stale partial of twice the archive's size counted as used, the free space would be 2
  // archives + margin + 4096 instead of 4 archives + margin + 4096.
  const uint64_t capacity = 4 * zip_bytes.size() + free_space_margin + 4096;
  box->services.free_space = fixed_volume(box->root, capacity);
  fs::create_directories(downloads());
  // Left by a run that failed on a full disk.
  test::write_text(downloads() / "Tool-1.4.0-win-x64.part", std::string(2 * zip_bytes.size(), 'p'));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.part"));
}

// A write that fails (the volume is full) ends the download and takes its
// partial file along, so the space is there for the next install of any app.
TEST_F(Pipeline, AFailedWriteRemovesThePartialFileAndLeavesRoomForOtherApps) {
  test::FakeServer small_server;
  // The second app serves the same archive, so the digest and size in its entry can be reused.
  small_server.serve("/small.zip", zip_bytes, "application/zip");
  small_server.start();
  catalog_with(zip_target(), R"(,{"id":"small","name":"Small","kind":"app","mode":"download",
      "release":{"version":"1.0.0"},"targets":[{"platform":"windows-x86_64","kind":"zip","file":"Small.zip","size":)" +
                                 std::to_string(zip_bytes.size()) + R"(,"url":")" + small_server.url("/small.zip") +
                                 R"(","sha256":")" + digest + R"(","signing":"unsigned"}]})");
  // The spare room is half a read block. A partial file of one full block left behind would push
  // the free space half a block below 4 archives + margin.
  const uint64_t capacity = 4 * zip_bytes.size() + free_space_margin + download_read_buffer / 2;
  box->services.free_space = fixed_volume(box->root, capacity);
  {
    // The kernel refuses to let any file of this process grow past one block.
    struct FileSizeLimit {
      // The limit holds for the whole process, so the destructor restores it at the end of the
      // block, before the second app is installed.
      rlimit saved{};
      void (*old_handler)(int) = nullptr;
      FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Crossing the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
        // the write fail with EFBIG instead, so this must come before the limit is lowered.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
        // again afterwards.
        rlimit low{bytes, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &low);
      }
      ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
      }
    } limit(download_read_buffer + 1000);
    // The first block fits under the limit and the second does not, so the failure comes after a
    // partial file exists.
    auto full = install();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), platform::os_error_text(EFBIG));
  }
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.part"));
  EXPECT_FALSE(fs::exists(box->root / "Tool"));

  phases.clear();
  auto other = run_install("small", false, [](std::string_view, uint64_t, uint64_t) {}, box->services);
  ASSERT_TRUE(other) << other.error();
  // The archive's own top folder, Tool, is not kept: its contents land directly in Small. Tool.exe
  // is accepted although the app is named Small.
  EXPECT_EQ(other->installed_path, (box->root / "Small/Tool.exe").string());
}

TEST_F(Pipeline, AnHttpsDownloadIsNeverRedirectedToPlainHttp) {
  // The false makes this a plain HTTP server, the target of the downgrade.
  test::FakeServer plain(false);
  plain.routes().Get("/tool.zip", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(zip_bytes, "application/zip");
  });
  plain.start();
  server.routes().Get("/downgrade.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/tool.zip"));
  });
  catalog_with(zip_target("/downgrade.zip"));
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("download failed: " + server.url("/downgrade.zip") + ": ")) << r.error();
  // A failed install alone would not be enough: the count shows that the plain address was never
  // requested.
  EXPECT_EQ(plain.count("/tool.zip"), 0u);
  EXPECT_FALSE(fs::exists(box->root / "Tool"));
}

TEST_F(Pipeline, TwoInstallsOfOneAppTakeTurns) {
  // The installer notes when it starts and ends; two at once would overlap.
  const std::string script =
      "#!/bin/sh\n"
      "dest=\"${2#/D=}\"\n"
      "mkdir -p \"$dest\"\n"
      "mkdir \"$dest/../busy\" 2>/dev/null || echo overlap >> \"$dest/../log\"\n"
      "sleep 0.3\n"
      "printf MZ > \"$dest/Tool.exe\"\n"
      "rmdir \"$dest/../busy\" 2>/dev/null\n"
      "echo done >> \"$dest/../log\"\n";
  // The sha256sum helper reads files, so the script is written to a temporary one just to get its
  // digest for the feed.
  const std::string sha = [&] {
    test::TempDir t;
    return sha256sum(t.write("s", script));
  }();
  server.serve("/setup.exe", script, "application/octet-stream");
  catalog_with(R"({"platform":"windows-x86_64","kind":"exe","url":")" + server.url("/setup.exe") +
               R"(","sha256":")" + sha + R"("})");
  // The fixture's install() appends to the shared phases list, which two threads must not do at
  // once, so both runs get a callback that touches nothing.
  auto quiet = [](std::string_view, uint64_t, uint64_t) {};
  // Both results need some value before the threads start. Each thread writes its own, and they
  // are read only after the joins.
  Result<InstallReport> first = fail(""), second = fail("");
  std::thread a([&] { first = run_install("tool", true, quiet, box->services); });
  std::thread b([&] { second = run_install("tool", true, quiet, box->services); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // mkdir is atomic, so a second installer running during the 0.3 second sleep would find the busy
  // folder and log "overlap". Two bare "done" lines mean the runs did not overlap.
  EXPECT_EQ(test::read_text(box->root / "log"), "done\ndone\n");
  EXPECT_FALSE(fs::exists(downloads() / "tool.lock"));
}

TEST_F(Pipeline, AnInstallClearsWhatAKilledRunLeft) {
  // An installer build: its road never swaps folders, so nothing but the clearing removes them.
  const std::string script = "#!/bin/sh\nd=\"${2#/D=}\"\nmkdir -p \"$d\" && printf new > \"$d/Tool.exe\"\n";
  const std::string sha = [&] {
    test::TempDir t;
    return sha256sum(t.write("s", script));
  }();
  server.serve("/setup.exe", script, "application/octet-stream");
  catalog_with(R"({"platform":"windows-x86_64","kind":"exe","url":")" + server.url("/setup.exe") +
               R"(","sha256":")" + sha + R"("})");
  // Three things are planted: a current install, an old copy beside it, and a stray file in the
  // staging folder. The run must replace the first and remove the other two.
  box->install("Tool", "tool", "Tool", "\"1.0\"", "old", "Tool.exe");
  box->install("Tool.old-norv", "tool", "Tool", "\"0.9\"", "half deleted", "Tool.exe");
  box->dir.write("apps/.staging/tool/Tool/stray.dll", "stray");
  auto r = install(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(box->root / "Tool.old-norv"));
  EXPECT_FALSE(fs::exists(box->root / ".staging/tool"));
  EXPECT_EQ(r->installed_path, (box->root / "Tool/Tool.exe").string());
  EXPECT_EQ(test::read_text(box->root / "Tool/Tool.exe"), "new");
}

TEST_F(Pipeline, FailedDownloadsInstallNothing) {
  server.serve("/missing.zip", "not here", "text/plain", 404);
  server.routes().Get("/cut.zip", [this](const httplib::Request&, httplib::Response& res) {
    // The full archive length is announced but only 1000 bytes are sent, so the client sees a
    // broken transfer and not a short but complete file.
    res.set_content_provider(zip_bytes.size(), "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection drops after the first part
      return sink.write(zip_bytes.data(), 1000);
    });
  });
  catalog_with(zip_target("/missing.zip"));
  auto missing = install();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("download failed: ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("status code 404")) << missing.error();
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.part"));
  // The lock ends with the run: no lock file is left for the failed install.
  EXPECT_FALSE(fs::exists(downloads() / "tool.lock"));

  catalog_with(zip_target("/cut.zip"));
  auto cut = install();
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("download failed: ")) << cut.error();
  // Nothing resumes a download: what arrived before the cut is gone too.
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.part"));
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.zip"));
  EXPECT_FALSE(fs::exists(box->root / "Tool"));
  EXPECT_FALSE(fs::exists(downloads() / "tool.lock"));
}

// The command line's reports: on a terminal one line per phase, the
// download's rewritten in place; in a pipe or file every report a whole line.
TEST_F(Pipeline, TheCommandLineRewritesTheDownloadLineOnlyOnATerminal) {
  catalog_with(zip_target());
  const std::string n = std::to_string(zip_bytes.size());
  std::string blocks;
  for (uint64_t at = download_read_buffer; at < zip_bytes.size(); at += download_read_buffer) {
    blocks += fmt::format("download: {}/{}", at, n) + "\n";
  }

  test::StreamCapture piped;
  auto r = install_app_cli("tool", true, box->services, piped.get());
  ASSERT_TRUE(r) << r.error();
  // The total in each report is the same here because the feed's size and the response's length
  // agree.
  EXPECT_EQ(piped.text(), "preflight\ndownload: 0/" + n + "\n" + blocks + "download: " + n + "/" + n +
                              "\nverify\nunpack\ndone\n");

  // Without this the second run would find the verified build in the cache and print no download
  // line.
  fs::remove(downloads() / "Tool-1.4.0-win-x64.zip");
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Raw mode turns off output processing, which would otherwise change each newline to a carriage
  // return and newline and break the exact comparison below.
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  // The stream takes over the slave descriptor, so the fclose after the run closes it and no
  // separate close is needed.
  std::FILE* terminal = ::fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  auto again = install_app_cli("tool", true, box->services, terminal);
  std::fclose(terminal);
  ASSERT_TRUE(again) << again.error();
  std::string seen;
  char buf[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master is non-blocking, so the loop ends once the output is drained instead of waiting for
  // more. Nothing reads before the run is over, so all output has to fit in the terminal's buffer.
  for (ssize_t got; (got = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(got));
  ::close(master);
  std::string rewritten;
  for (uint64_t at = download_read_buffer; at < zip_bytes.size(); at += download_read_buffer) {
    // The carriage return goes back to the start of the line and the escape sequence clears the
    // rest of it, so a shorter text leaves no old characters behind.
    rewritten += fmt::format("\rdownload: {}/{}\x1b[K", at, n);
  }
  // A newline comes only when a phase is finished, so all download reports share one line.
  EXPECT_EQ(seen, "\rpreflight\x1b[K\n\rdownload: 0/" + n + "\x1b[K" + rewritten + "\rdownload: " + n + "/" + n +
                      "\x1b[K\n\rverify\x1b[K\n\runpack\x1b[K\n\rdone\x1b[K\n");
}

TEST_F(Pipeline, AMismatchedChecksumDiscardsTheDownload) {
  catalog_with(zip_target("/tool.zip", std::string(64, 'a')));
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sha256 does not match the published checksum — the download was discarded");
  EXPECT_FALSE(fs::exists(downloads() / "Tool-1.4.0-win-x64.zip"));
  EXPECT_FALSE(fs::exists(box->root / "Tool"));
  // No staging folder either: the checksum is compared before anything is unpacked.
  EXPECT_FALSE(fs::exists(box->root / ".staging"));
}

TEST_F(Pipeline, TheChecksumComesFromTheReleaseStorageWhenTheFeedHasNone) {
  // The route reads this by reference at request time, so the test changes the server's answer
  // between the two installs. While it is empty the server replies 404.
  std::string published;
  // The server sees the path decoded.
  server.routes().Get("/o/desktop-releases/tool/library.json", [&](const httplib::Request&, httplib::Response& res) {
    if (published.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(R"({"delivery":{"targets":{"windows-x86_64":{"sha256":")" + published + R"("}}}})",
                    "application/json");
  });
  std::string target = zip_target();
  // The replaced span is the 10 characters of "sha256":" with its quotes, the 64 hex digits and
  // the closing quote, 75 in all.
  target.replace(target.find(R"("sha256":")"), 10 + 64 + 1, R"("sha256":null)");
  catalog_with(target);
  box->services.catalog.release_storage_prefix = server.url("/o/desktop-releases%2F");

  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "no published sha256 for this Windows download — refusing to install unsigned bytes that cannot be verified");
  EXPECT_EQ(gets, 0);  // nothing was downloaded

  // Leading blanks and capitals check the lenient comparison through a whole install; the marker
  // then keeps the text untouched.
  published = "  ";
  for (char c : digest) published.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  auto marker = parse_marker(test::read_text(box->root / "Tool/.norv-library.json"));
  EXPECT_EQ(marker->sha256, published);  // as published
}

TEST_F(Pipeline, RefusalsBeforeAnyDownload) {
  catalog_with(R"({"platform":"windows-x86_64","kind":"msi","url":"https://x/t.msi"})");
  EXPECT_EQ(install().error(), "Tool has no Windows build to install");
  // The target is chosen before the first phase is reported, so an unsupported kind such as msi
  // produces no reports.
  EXPECT_TRUE(phases.empty());

  catalog_with(zip_target());
  box->services.free_space = [](const fs::path&) -> Result<uint64_t> { return 1000; };
  auto small = install();
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().starts_with("needs ")) << small.error();
  EXPECT_TRUE(small.error().ends_with(", only 1000 B available")) << small.error();

  // The new sandbox also drops the 1000 byte free space answer set above.
  catalog_with(zip_target());
  auto exe = box->install("Tool", "tool", "Tool", "\"1.0\"", "MZ", "Tool.exe");
  box->services.is_running = [](std::string_view path) { return path.ends_with("Tool.exe"); };
  // Not replacing: nothing looks for a running app, and the run gets as far as the existing folder.
  auto kept = install(false);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().ends_with("already exists — use Update/replace to overwrite it")) << kept.error();
  auto running = install(true);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(),
            "Tool is running (" + exe.string() + ") — close it first; the Library never replaces a running app");
  // The running check comes before the preflight report, and the app's file keeps its old content.
  EXPECT_TRUE(phases.empty());
  EXPECT_EQ(test::read_text(exe), "MZ");
}

TEST_F(Pipeline, OtherKindsRunAsInstallersIntoTheAppFolder) {
  // The script puts the app one folder down, next to an uninstaller. The run must find
  // bin/Tool.exe, pass over unins000.exe and record the path relative to the app folder.
  const std::string script =
      "#!/bin/sh\n"
      "[ \"$1\" = /S ] || exit 3\n"
      "dest=\"${2#/D=}\"\n"
      "mkdir -p \"$dest/bin\" && printf MZ > \"$dest/bin/Tool.exe\" && printf MZ > \"$dest/bin/unins000.exe\"\n";
  const std::string sha = [&] {
    test::TempDir t;
    return sha256sum(t.write("s", script));
  }();
  server.serve("/setup.exe", script, "application/octet-stream");
  server.serve("/fail.exe", "#!/bin/sh\nexit 2\n", "application/octet-stream");
  auto target = [&](const std::string& kind, const std::string& path, const std::string& digest_hex) {
    return R"({"platform":"windows-x86_64","kind":")" + kind + R"(","url":")" + server.url(path) + R"(","sha256":")" +
           digest_hex + R"(","signing":"Norv Digital"})";
  };
  catalog_with(target("exe", "/setup.exe", sha));
  auto r = install();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->installed_path, (box->root / "Tool/bin/Tool.exe").string());
  EXPECT_EQ(r->warning, signing_note("Norv Digital"));
  EXPECT_EQ(phases.back(), "done 0 0");
  // Installer builds report "run installer" where a zip build reports "unpack".
  EXPECT_EQ(phases[phases.size() - 2], "run installer 0 0");
  EXPECT_TRUE(fs::is_regular_file(downloads() / "tool-win-x64.zip"));  // no file name in the feed
  auto marker = parse_marker(test::read_text(box->root / "Tool/.norv-library.json"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, (Marker{"tool", "Tool", "1.4.0", "bin/Tool.exe", "exe", sha, "Norv Digital"}));

  const std::string fail_sha = [&] {
    test::TempDir t;
    return sha256sum(t.write("s", "#!/bin/sh\nexit 2\n"));
  }();
  fs::remove_all(box->root);
  // The nsis kind takes the same road as exe, and the script's exit code reaches the caller in the
  // error text.
  catalog_with(target("nsis", "/fail.exe", fail_sha));
  EXPECT_EQ(install().error(), "the installer exited exit code: 2");

  const std::string empty_sha = [&] {
    test::TempDir t;
    return sha256sum(t.write("s", "#!/bin/sh\nexit 0\n"));
  }();
  server.serve("/noop.exe", "#!/bin/sh\nexit 0\n", "application/octet-stream");
  fs::remove_all(box->root);
  catalog_with(target("exe", "/noop.exe", empty_sha));
  // Exit code 0 is not enough: this script creates nothing, so the search for the main executable
  // fails the install.
  EXPECT_EQ(install().error(), "the installer finished but no Tool.exe is in " + (box->root / "Tool").string());
}

}  // namespace
}  // namespace norv::install
