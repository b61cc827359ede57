/*
 * Tests ReleaseFacility from the manifest to the start of the installer, over real TLS on loopback
 * and with real minisign signatures and packages. A check reads the manifest and offers a newer
 * version, a download fetches and verifies its package, and an install waits for running
 * operations, launches the installer and ends the process. FacilityFixture holds the settings and
 * the effects; launching, sleeping and ending are replaced by recorders, so no installer runs and
 * no wait for busy operations takes real time. Tests change the settings first and then call
 * facility(), which builds a new object from them.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "signing.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/update/facility.hpp"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using norv::test::FakeServer;
using norv::test::TempDir;
using norv::test::TestCa;

// Takes the place of a real start. With error set a launch fails and leaves no record, so the
// length of launched counts successful hand-overs.
struct RecordingLauncher : InstallerLauncher {
  std::vector<std::vector<std::string>> launched;
  std::optional<std::string> error;
  Status launch(const std::vector<std::string>& argv) override {
    if (error) return fail(*error);
    launched.push_back(argv);
    return {};
  }
};

// The facility's effects capture this fixture by pointer, so it has to outlive the facilities it
// makes and must not be moved.
struct FacilityFixture {
  TempDir dir;
  FakeServer server;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::vector<int> ended;
  ReleaseSettings settings;
  // The number of operations that pretend to be running; the fake sleep brings it down.
  uint64_t busy = 0;
  int busy_polls = 0;

  FacilityFixture() {
    server.start();
    settings.endpoints = {server.url("/latest.json")};
    settings.current_version = "0.11.7";
    // The Windows build's packages; this platform's own have their tests below.
    settings.target = platform::windows_update_target();
    settings.download_dir = dir / "updates";
    // Small bounds let the endless and oversized answers below fail quickly: 64 KiB for a
    // manifest, 4 MiB for a package and 4 KiB for the body of an error answer.
    settings.max_manifest_bytes = 64 << 10;
    settings.max_package_bytes = 4 << 20;
    settings.max_error_body_bytes = 4 << 10;
  }
  // A new facility remembers nothing of earlier downloads. Tests that download a Debian package
  // and then install it must therefore keep one facility for both steps.
  ReleaseFacility facility() {
    // The client is given the test authority's certificate, without which the loopback server's
    // TLS would be refused. Ending the process is recorded instead of done, or the first install
    // would end the test run.
    ReleaseEffects fx{platform::HttpClient(platform::HttpConfig{TestCa::shared().ca_file().string()}), launcher, {}, {},
                      std::chrono::milliseconds(1), [this](int code) { ended.push_back(code); }};
    fx.busy_count = [this] { return busy; };
    // One poll finishes one operation, so a count of 3 takes three polls and no real waiting.
    fx.sleep = [this](std::chrono::milliseconds) {
      ++busy_polls;
      if (busy > 0) --busy;
    };
    return ReleaseFacility(settings, std::move(fx));
  }
};

std::string manifest(const std::string& version, const std::string& platforms) {
  // Doubled braces are literal ones to fmt. The platforms text goes in unescaped, so callers pass
  // complete JSON members, separated by commas when there are several.
  return fmt::format(R"({{"version":"{}","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{{{}}}}})", version,
                     platforms);
}

// The check tests do not serve this address; a check has to report it without fetching it.
const std::string windows_entry = R"("windows-x86_64":{"url":"https://x/pkg.exe","signature":"sig"})";

// Streams without a Content-Length: n bytes of `byte`, or without end.
void stream_body(httplib::Response& res, std::optional<size_t> n, char byte = 'x', int status = 200) {
  res.status = status;
  // The server calls this again with a growing offset until done() is called or false is returned.
  // An endless body therefore stops when the client hangs up and the write fails.
  res.set_chunked_content_provider("application/octet-stream", [n, byte](size_t offset, httplib::DataSink& sink) {
    std::string chunk(16 << 10, byte);
    if (n && offset >= *n) {
      sink.done();
      return true;
    }
    // Cuts the last piece to size: 20000 bytes go out as 16384 and then 3616.
    if (n) chunk.resize(std::min(chunk.size(), *n - offset));
    return sink.write(chunk.data(), chunk.size());
  });
}

TEST(ReleaseCheck, OffersOnlyANewerVersion) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> offered;  // none: no update
    bool error = false;
  } cases[] = {
      {"newer", 200, manifest("0.12.0", windows_entry), "0.12.0"},
      {"newer patch", 200, manifest("0.11.8", windows_entry), "0.11.8"},
      {"pre-release of the next", 200, manifest("0.11.8-beta.1", windows_entry), "0.11.8-beta.1"},
      {"equal", 200, manifest("0.11.7", windows_entry), std::nullopt},
      {"equal with build", 200, manifest("0.11.7+5", windows_entry), std::nullopt},
      {"lower", 200, manifest("0.11.6", windows_entry), std::nullopt},
      {"much lower", 200, manifest("0.1.0", windows_entry), std::nullopt},
      {"pre-release of the running one", 200, manifest("0.11.7-rc.1", windows_entry), std::nullopt},
      {"no content", 204, "", std::nullopt},
      {"not found", 404, "nope", std::nullopt, true},
      {"server error", 500, "boom", std::nullopt, true},
      {"not JSON", 200, "<html>", std::nullopt, true},
      {"no version", 200, R"({"platforms":{}})", std::nullopt, true},
      {"version not semver", 200, manifest("latest", windows_entry), std::nullopt, true},
      {"no package for this build", 200, manifest("0.12.0", R"("linux-x86_64":{"url":"u","signature":"s"})"),
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    FacilityFixture f;
    f.server.get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    // The error flag is compared first, since the offer may be read only from a success and the
    // message only from a failure.
    auto got = f.facility().check();
    ASSERT_EQ(!got, c.error) << c.name << (got ? "" : ": " + got.error());
    if (c.error) continue;
    ASSERT_EQ(got->has_value(), c.offered.has_value()) << c.name;
    if (c.offered) {
      EXPECT_EQ((*got)->version, *c.offered) << c.name;
      EXPECT_EQ((*got)->url, "https://x/pkg.exe");
      EXPECT_EQ((*got)->signature, "sig");
    }
    auto reqs = f.server.requests();
    // One request means that a failure isn't retried and that a check doesn't fetch the package.
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  }
}

TEST(ReleaseCheck, HostilePeersAndSettings) {
  {
    FacilityFixture f;
    // The body has no announced length, so the bound must be applied to what arrives. Without it
    // this check would read on until its time ran out.
    f.server.get("/latest.json", [](const httplib::Request&, httplib::Response& res) { stream_body(res, std::nullopt); });
    auto got = f.facility().check();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("larger than"), std::string::npos) << got.error();
  }
  {
    FacilityFixture f;  // an endless refusal is cut at the error bound
    f.server.get("/latest.json",
                 [](const httplib::Request&, httplib::Response& res) { stream_body(res, std::nullopt, 'e', 503); });
    auto got = f.facility().check();
    ASSERT_FALSE(got);
    // The status still has to reach the message although the body was cut short.
    EXPECT_NE(got.error().find("503"), std::string::npos) << got.error();
  }
  {
    FacilityFixture f;  // a relative redirect on the same https server is followed
    f.server.get("/latest.json", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("moved/latest.json"); });
    f.server.get("/moved/latest.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest("0.12.0", windows_entry), "application/json");
    });
    auto got = f.facility().check();
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->has_value());
  }
  {
    FacilityFixture f;  // https never hands over to plain http
    // Built with false, this server speaks plain http. It would offer a valid newer version, so
    // following the redirect would succeed and fail the test.
    FakeServer plain(false);
    plain.serve("/latest.json", manifest("0.12.0", windows_entry));
    plain.start();
    f.server.get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain.url("/latest.json"));
    });
    auto got = f.facility().check();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("refused a redirect"), std::string::npos) << got.error();
    // The refusal comes before the second server is asked, not after its answer.
    EXPECT_EQ(plain.count("/latest.json"), 0u);
  }
  {
    FacilityFixture f;  // placeholders are filled before the request
    // This string doesn't pass through fmt, so the double braces stay as placeholders. They become
    // windows, x86_64 and 0.11.7, which gives the path served below.
    f.settings.endpoints = {f.server.url("/u/{{target}}/{{arch}}/{{current_version}}")};
    f.server.serve("/u/windows/x86_64/0.11.7", "", "application/json", 204);
    auto got = f.facility().check();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(f.server.count("/u/windows/x86_64/0.11.7"), 1u);
  }
  {
    FacilityFixture f;  // a server that stalls is given up on
    // The answer takes 1500 ms, five times the limit, so a slow machine doesn't blur the result.
    f.settings.check_timeout = std::chrono::milliseconds(300);
    f.server.get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("{}", "application/json");
    });
    auto got = f.facility().check();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("Could not fetch"), std::string::npos) << got.error();
  }
  {
    FacilityFixture f;  // a manifest served over https names only https packages
    f.server.get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest("0.12.0", R"("windows-x86_64":{"url":"http://x/pkg.exe?t=secret","signature":"sig"})"),
                      "application/json");
    });
    auto got = f.facility().check();
    ASSERT_FALSE(got);
    // The message leaves out the query string, so a token carried there doesn't end up in the
    // status or a log.
    EXPECT_EQ(got.error(), "the update's package address is not https: http://x/pkg.exe");
  }
  {
    FacilityFixture f;
    // A missing setting is an error. Reported as "no update", it would hide that checks can't
    // work.
    f.settings.endpoints.clear();
    auto got = f.facility().check();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Updater does not have any endpoints set.");
  }
}

struct Download {
  // Starts out as a failure, so a result that was not assigned can't count as a finished download.
  Result<fs::path> result = fail(std::string());
  // Adds up the callback's numbers, which are the sizes of single pieces and not a running total.
  uint64_t received = 0;
  std::vector<std::optional<uint64_t>> totals;
};

Download run_download(FacilityFixture& f, const std::string& path, const std::string& signature) {
  Download d;
  AvailableUpdate u{"0.12.0", f.server.url(path), signature};
  // The facility is a temporary that lives until the end of this statement. That is enough,
  // because the download has finished when the call returns.
  d.result = f.facility().download(u, [&](uint64_t n, std::optional<uint64_t> total) {
    d.received += n;
    d.totals.push_back(total);
  });
  return d;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code a missing folder lists as empty instead of throwing, which matters for
  // downloads that fail before the folder exists.
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

TEST(ReleaseDownload, VerifiesBeforeKeepingAndBoundsHostileAnswers) {
  // The second pair signs the same package correctly but is not the configured key, so it tells
  // "another key" apart from a damaged file.
  test::MinisignKeys keys, other;
  NORV_REQUIRE_MINISIGN(keys);
  TempDir src;
  const size_t size = 300000;
  // Large enough to arrive in many pieces: at 8192 bytes each, 300000 bytes take 37 writes.
  auto pkg = src.write("pkg.exe", std::string("MZ") + std::string(size - 2, 'x'));
  // A manifest carries the whole signature file in Base64, so the tests pass it in the same form.
  const std::string sig = test::base64(keys.sign(pkg));
  const std::string wrong = test::base64(other.sign(pkg));

  {
    FacilityFixture f;  // no Content-Length: no total, every byte counted
    f.settings.pubkey = keys.public_base64();
    f.server.get("/pkg.exe", [&](const httplib::Request& req, httplib::Response& res) {
      EXPECT_EQ(req.get_header_value("Accept"), "application/octet-stream");
      res.status = 200;
      std::string body = norv::test::read_text(pkg);
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(8192, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
    });
    auto d = run_download(f, "/pkg.exe", sig);
    ASSERT_TRUE(d.result) << d.result.error();
    EXPECT_EQ(d.received, size);
    // A missing length has to be reported as no total in each call, not as zero or as the bytes
    // received so far.
    for (auto& t : d.totals) EXPECT_FALSE(t);
    EXPECT_EQ(norv::test::read_text(*d.result), norv::test::read_text(pkg));
    // The package lies under its final name alone, with no partial file beside it.
    EXPECT_EQ(files_in(f.settings.download_dir), std::vector<fs::path>{"pkg.exe"});
  }
  {
    FacilityFixture f;  // with a Content-Length the total is announced
    f.settings.pubkey = keys.public_base64();
    f.server.serve("/pkg.exe", norv::test::read_text(pkg), "application/octet-stream");
    auto d = run_download(f, "/pkg.exe", sig);
    ASSERT_TRUE(d.result) << d.result.error();
    ASSERT_FALSE(d.totals.empty());
    EXPECT_EQ(d.totals.back(), size);
  }
  struct Bad {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    // Chooses which of the two signatures is offered; the configured public key stays the same.
    bool wrong_key;
    const char* error_part;
  } bad[] = {
      {"signed with another key", [&](httplib::Response& r) { r.set_content(norv::test::read_text(pkg), "application/octet-stream"); },
       true, "another key"},
      {"changed on the way", [&](httplib::Response& r) { r.set_content(norv::test::read_text(pkg) + "!", "application/octet-stream"); },
       false, "verification failed"},
      {"not found", [](httplib::Response& r) { r.status = 404; r.set_content("gone", "text/plain"); }, false,
       "Download request failed with status: 404"},
      {"endless body", [](httplib::Response& r) { stream_body(r, std::nullopt); }, false, "larger than"},
      {"endless refusal", [](httplib::Response& r) { stream_body(r, std::nullopt, 'e', 500); }, false,
       "Download request failed with status: 500"},
      {"cut off mid-body", [&](httplib::Response& r) {
         std::string body = norv::test::read_text(pkg);
         // Announces all 300000 bytes, sends 150000 and then breaks off. The shortfall has to
         // surface as a transfer error instead of half a package going on to verification.
         r.set_content_provider(body.size(), "application/octet-stream",
                                [body](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset > 0) return false;  // the connection drops
                                  return sink.write(body.data(), body.size() / 2);
                                });
       },
       false, "error sending request"},
      {"announced too large", [](httplib::Response& r) { r.set_content(std::string(5 << 20, 'x'), "application/octet-stream"); },
       false, "larger than"},
  };
  for (const auto& b : bad) {
    FacilityFixture f;
    f.settings.pubkey = keys.public_base64();
    // The handler runs on the server's side while the download waits, so capturing the row by
    // reference holds.
    f.server.get("/pkg.exe", [&](const httplib::Request&, httplib::Response& res) { b.answer(res); });
    auto d = run_download(f, "/pkg.exe", b.wrong_key ? wrong : sig);
    ASSERT_FALSE(d.result) << b.name;
    EXPECT_NE(d.result.error().find(b.error_part), std::string::npos) << b.name << ": " << d.result.error();
    // Nothing unverified is left behind, partial or whole.
    EXPECT_EQ(files_in(f.settings.download_dir), std::vector<fs::path>{}) << b.name;
  }
}

// A genuine signature of an old release, offered under a newer manifest,
// names the old package's file in its trusted comment.
TEST(ReleaseDownload, TheTrustedCommentNamesThePackageAtTheAddress) {
  test::MinisignKeys keys;
  NORV_REQUIRE_MINISIGN(keys);
  TempDir src;
  // Both files have the same bytes, so the old signature fits the served body as well. The name in
  // the signature's comment is all that tells the two releases apart.
  const std::string body = std::string("MZ") + std::string(20000, 'n');
  auto current = src.write("Norv Suite_0.12.0_x64-setup.exe", body);
  auto old = src.write("Norv Suite_0.11.0_x64-setup.exe", body);
  // The address is percent-encoded and the names in the comments are not, so the name has to be
  // decoded before the two are compared.
  const std::string served = "/releases/Norv%20Suite_0.12.0_x64-setup.exe";
  struct Case {
    const char* name;
    std::string signature;
    std::string path;
    // No value means that the download is accepted.
    std::optional<std::string> error;
  } cases[] = {
      {"minisign's own comment for the file at the address", keys.sign(current, false, ""), served, std::nullopt},
      {"a comment naming no file", keys.sign(current, false, "timestamp:1 version 0.12.0"), served, std::nullopt},
      {"the address's query and fragment are no part of the name", keys.sign(current, false, ""),
       served + "?sig=abc#x", std::nullopt},
      {"an older release's package", keys.sign(old, false, ""), served,
       "The signature is for another file (Norv Suite_0.11.0_x64-setup.exe), not Norv Suite_0.12.0_x64-setup.exe"},
      {"a comment naming another file", keys.sign(current, false, "timestamp:1\tfile:setup.exe"), served,
       "The signature is for another file (setup.exe), not Norv Suite_0.12.0_x64-setup.exe"},
  };
  for (const auto& c : cases) {
    FacilityFixture f;
    f.settings.pubkey = keys.public_base64();
    f.server.serve("/releases/Norv Suite_0.12.0_x64-setup.exe", body, "application/octet-stream");
    auto d = run_download(f, c.path, test::base64(c.signature));
    if (!c.error) {
      EXPECT_TRUE(d.result) << c.name << ": " << d.result.error();
      continue;
    }
    ASSERT_FALSE(d.result) << c.name;
    EXPECT_EQ(d.result.error(), *c.error) << c.name;
    // A signature that is valid for another file counts like a bad one: the package is not kept.
    EXPECT_EQ(files_in(f.settings.download_dir), std::vector<fs::path>{}) << c.name;
  }
}

// The hand-off waits a bounded time, says what for, and refuses new busy
// operations from the moment the last one has ended.
TEST(ReleaseInstall, TheWaitIsBoundedAndNewBusyOperationsAreRefusedAfterIt) {
  TempDir dir;
  auto exe = dir.write("a.exe", "MZ");
  // Keeps one log for refusals, waits and launches, because this test is about their order. Its
  // effects capture this object by pointer, so it stays where it was made.
  struct Run {
    FacilityFixture f;
    std::vector<std::string> log;  // refusals, waits and the launch in order
    // Runs at the moment new operations start to be refused. It stages one that slipped in between
    // the last count and the refusal.
    std::function<void()> on_close;
    ReleaseFacility facility() {
      // The launcher is empty at first and set below, once the logging one exists.
      ReleaseEffects fx{platform::HttpClient(platform::HttpConfig{TestCa::shared().ca_file().string()}), nullptr, {},
                        {}, std::chrono::milliseconds(500), [this](int code) { f.ended.push_back(code); }};
      struct Logging : InstallerLauncher {
        Run* run;
        explicit Logging(Run* r) : run(r) {}
        Status launch(const std::vector<std::string>&) override {
          run->log.push_back("launch");
          // Passes the launch on, so an error set in the fixture still takes effect. The command
          // is dropped, as this test looks only at whether a launch took place.
          return run->f.launcher->launch({});
        }
      };
      fx.launcher = std::make_shared<Logging>(this);
      fx.busy_count = [this] { return f.busy; };
      fx.refuse_busy = [this](bool refuse) {
        log.push_back(refuse ? "refuse" : "allow");
        if (refuse && on_close) on_close();
      };
      fx.waiting = [this](uint64_t n) { log.push_back("waiting " + std::to_string(n)); };
      fx.sleep = [this](std::chrono::milliseconds) {
        // A count of 100 or more doesn't fall, which plays the operations that don't end.
        if (f.busy > 0 && f.busy < 100) --f.busy;
      };
      // Two seconds at 500 ms a poll make four polls. The fake sleep returns at once, so the limit
      // has to be counted in polls and not read from a clock.
      fx.busy_wait_limit = std::chrono::seconds(2);
      return ReleaseFacility(f.settings, std::move(fx));
    }
  };
  {
    Run r;  // two finish in turn; then the door closes and the installer starts
    r.f.busy = 2;
    ASSERT_TRUE(r.facility().install(exe));
    // The count is 2, then 1, then 0; only then does the refusal begin, and the launch follows it.
    // No "allow" comes after a successful launch, because the process is about to end.
    EXPECT_EQ(r.log, (std::vector<std::string>{"waiting 2", "waiting 1", "refuse", "launch"}));
    EXPECT_EQ(r.f.ended, std::vector<int>{0});
  }
  {
    Run r;  // one began just before the door closed: it is waited for too
    r.on_close = [&] {
      // The log holds one entry just after the first refusal, so the late operation is added once.
      if (r.log.size() == 1) r.f.busy = 1;
    };
    ASSERT_TRUE(r.facility().install(exe));
    // The count is taken again after the refusal, or the installer would start over a running
    // operation. The refusal stays in force during this wait.
    EXPECT_EQ(r.log, (std::vector<std::string>{"refuse", "waiting 1", "launch"}));
  }
  {
    Run r;  // never ends: given up after the bound, busy operations allowed again
    r.f.busy = 100;
    auto st = r.facility().install(exe);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(),
              "The update was not installed: 100 installs, updates or sign-ins are still running after 2 seconds. It "
              "will be offered again.");
    EXPECT_EQ(r.log.size(), 4u) << "four polls of half a second";
    EXPECT_EQ(r.log.front(), "waiting 100");
    // Giving up leaves the program running with nothing launched, so the update can be offered
    // again.
    EXPECT_TRUE(r.f.ended.empty());
    EXPECT_TRUE(r.f.launcher->launched.empty());
  }
  {
    Run r;  // the installer does not start: the process goes on, and so may they
    r.f.launcher->error = "No such file or directory (os error 2)";
    ASSERT_FALSE(r.facility().install(exe));
    // The process goes on after a failed launch, so the refusal must be lifted, or installs and
    // sign-ins would stay blocked until a restart.
    EXPECT_EQ(r.log, (std::vector<std::string>{"refuse", "launch", "allow"}));
  }
  EXPECT_EQ(busy_wait_message(1), "Waiting until the running install, update or sign-in has finished (1 still running)…");
}

TEST(ReleaseInstall, CommandByPackageKind) {
  TempDir dir;
  auto exe = dir.write("a.exe", "MZ\x90\x00rest");
  auto msi = dir.write("b.msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest");
  // Neither an installer nor a zip, so it has to end in an error and not in a guessed command.
  auto odd = dir.write("c.bin", "#!/bin/sh\n");
  dir.write("zipped/setup.exe", "MZ-inner");
  dir.write("zipped/readme.txt", "hi");
  // The -j option drops folder names, so both entries lie at the top of the zip. The text file
  // goes in first, which means that the installer has to be searched for and not taken as the
  // first entry.
  auto zipped = platform::run_process({"zip", "-q", "-j", (dir / "pkg.zip").string(), (dir / "zipped/readme.txt").string(),
                                       (dir / "zipped/setup.exe").string()});
  ASSERT_TRUE(zipped && zipped->success());
  dir.write("empty/readme.txt", "hi");
  // A valid zip with no installer in it, for the refusal at the end.
  auto empty_zip = platform::run_process({"zip", "-q", "-j", (dir / "none.zip").string(), (dir / "empty/readme.txt").string()});
  ASSERT_TRUE(empty_zip && empty_zip->success());

  FacilityFixture f;
  auto facility = f.facility();
  EXPECT_EQ(facility.installer_command(exe), (std::vector<std::string>{exe.string(), "/P", "/UPDATE"}));
  EXPECT_EQ(facility.installer_command(msi),
            (std::vector<std::string>{"msiexec.exe", "/i", msi.string(), "/passive", "/promptrestart"}));
  auto inner = facility.installer_command(dir / "pkg.zip");
  ASSERT_TRUE(inner) << inner.error();
  // The installer is unpacked into a folder named after the zip with ".installer" added. A zip
  // called setup.exe can then hold a setup.exe without a clash.
  EXPECT_EQ(*inner, (std::vector<std::string>{(dir / "pkg.zip.installer/setup.exe").string(), "/P", "/UPDATE"}));
  EXPECT_EQ(norv::test::read_text(dir / "pkg.zip.installer/setup.exe"), "MZ-inner");
  // A zip saved under its installer's own name is read, not overwritten.
  fs::copy_file(dir / "pkg.zip", dir / "setup.exe");
  const std::string zip_bytes = norv::test::read_text(dir / "setup.exe");
  auto same_name = facility.installer_command(dir / "setup.exe");
  ASSERT_TRUE(same_name) << same_name.error();
  EXPECT_EQ(same_name->front(), (dir / "setup.exe.installer/setup.exe").string());
  EXPECT_EQ(norv::test::read_text(dir / "setup.exe.installer/setup.exe"), "MZ-inner");
  // Unpacking beside the zip under the entry's own name would have replaced these bytes while they
  // were being read.
  EXPECT_EQ(norv::test::read_text(dir / "setup.exe"), zip_bytes);
  EXPECT_FALSE(facility.installer_command(odd));
  EXPECT_FALSE(facility.installer_command(dir / "none.zip"));

  // With a system root set, the command names msiexec by its full path instead of leaving it to
  // the search path. The settings changed, so a new facility is built.
  f.settings.system_root = "C:\\Windows";
  EXPECT_EQ(f.facility().installer_command(msi)->front(), "C:\\Windows\\System32\\msiexec.exe");
}

TEST(ReleaseInstall, WaitsForBusyOperationsThenHandsOverAndEnds) {
  TempDir dir;
  auto exe = dir.write("a.exe", "MZ");
  FacilityFixture f;
  f.busy = 3;
  auto facility = f.facility();
  ASSERT_TRUE(facility.install(exe));
  // The count goes 3, 2, 1, 0, with one poll for each step and none after it reaches zero.
  EXPECT_EQ(f.busy_polls, 3);
  ASSERT_EQ(f.launcher->launched.size(), 1u);
  // The process ends with code 0, and only after the launch succeeded.
  EXPECT_EQ(f.ended, std::vector<int>{0});

  // The facility shares this launcher, so the error reaches the one built above.
  f.launcher->error = "No such file or directory (os error 2)";
  auto st = facility.install(exe);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "The installer could not be started: No such file or directory (os error 2)");
  // The single entry is from the first install. Ending here too would close the program with no
  // installer running.
  EXPECT_EQ(f.ended, std::vector<int>{0});  // no second end
}


namespace debian {

// A Debian package made by dpkg-deb, holding one document.
fs::path make_deb(const TempDir& dir, const std::string& file, const std::string& package, const std::string& version) {
  // The tree that dpkg-deb packs lies next to the package, named after it, so several packages can
  // share one folder.
  const fs::path root = dir / (file + ".root");
  dir.write(file + ".root/DEBIAN/control", fmt::format("Package: {}\nVersion: {}\nArchitecture: all\n"
                                                       "Maintainer: Norv <suite@norv.digital>\nDescription: test\n",
                                                       package, version));
  dir.write(file + ".root/usr/share/doc/" + package + "/note", "hello\n");
  // The --root-owner-group option records the files as owned by root, so the build needs no root
  // rights.
  auto built = platform::run_process({"dpkg-deb", "--root-owner-group", "--build", root.string(), (dir / file).string()});
  // A fatal assertion can't be used in a function that returns a value, so a failed build is noted
  // here and shows again where the package is read.
  EXPECT_TRUE(built && built->success()) << (built ? built->err : built.error());
  return dir / file;
}

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and let the test run on.
#define NORV_REQUIRE_DPKG()                                                                                       \
  if (norv::test::find_program("dpkg-deb").empty()) GTEST_SKIP() << "dpkg-deb is not installed";                  \
  if (norv::test::find_program("pkcon").empty()) GTEST_SKIP() << "pkcon is not installed (apt-get install packagekit-tools)"

// A valid signature says who made a package, not which one it is. Its own name and version are
// therefore read and compared with the offer before the installer gets it.
TEST(DebianInstall, ThePackageIsCheckedThenHandedToPackageKit) {
  NORV_REQUIRE_DPKG();
  TempDir dir;
  FacilityFixture f;
  f.settings.target = platform::debian_update_target();
  auto facility = f.facility();
  struct Case {
    const char* name;
    fs::path file;
    // Takes the place of the version that a download would have remembered. The last row leaves it
    // empty and is refused, although its file is the good package of the first row.
    const char* version;  // as the manifest offered it
    const char* error;    // empty: handed over
  } cases[] = {
      {"this program at the offered version", make_deb(dir, "good.deb", "norv-suite", "0.12.0"), "0.12.0", ""},
      {"another version", make_deb(dir, "newer.deb", "norv-suite", "0.12.1"), "0.12.0",
       "The update package is norv-suite 0.12.1, not norv-suite 0.12.0"},
      {"another program", make_deb(dir, "other.deb", "norv-other", "0.12.0"), "0.12.0",
       "The update package is norv-other 0.12.0, not norv-suite 0.12.0"},
      {"a Windows installer", dir.write("setup.deb", std::string("MZ") + std::string(4000, 'x')), "0.12.0",
       "The update package is not a Debian package"},
      {"not downloaded by this updater", dir / "good.deb", "", "The update package was not verified by this updater"},
  };
  for (const auto& c : cases) {
    auto argv = facility.installer_command(c.file, c.version);
    // An empty text marks the rows in which the package is handed over.
    if (*c.error) {
      ASSERT_FALSE(argv) << c.name;
      // Only the start is compared, which leaves room for detail after it.
      EXPECT_TRUE(argv.error().starts_with(c.error)) << c.name << ": " << argv.error();
      continue;
    }
    ASSERT_TRUE(argv) << c.name << ": " << argv.error();
    EXPECT_EQ(*argv, (std::vector<std::string>{"pkcon", "--noninteractive", "--allow-untrusted", "--allow-reinstall",
                                               "install-local", c.file.string()}))
        << c.name;
    // What the installer is given is the package dpkg reads as this program.
    auto fields = platform::read_debian_fields(argv->back());
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_EQ(fields->package, "norv-suite");
    EXPECT_EQ(fields->version, c.version);
  }
  // Without a version of its own download, the one-argument form refuses.
  EXPECT_FALSE(facility.installer_command(dir / "good.deb"));
}

TEST(DebianInstall, FromTheManifestToTheInstallerAndNoDownloadOfAnotherKind) {
  NORV_REQUIRE_DPKG();
  test::MinisignKeys keys;
  NORV_REQUIRE_MINISIGN(keys);
  TempDir dir;
  const fs::path deb = make_deb(dir, "norv-suite_0.12.0_all.deb", "norv-suite", "0.12.0");
  // Both manifest entries below carry this signature. The Windows one is there to be passed over,
  // and its address is not served.
  const std::string sig = test::base64(keys.sign(deb));
  FacilityFixture f;
  f.settings.target = platform::debian_update_target();
  f.settings.pubkey = keys.public_base64();
  // The address names no file kind: the kept package is named for what it is.
  f.server.serve("/pkg", norv::test::read_text(deb), "application/octet-stream");
  // The target picks the entry: a Debian target takes linux-x86_64-deb even though the Windows
  // package is listed first.
  f.server.serve("/latest.json",
                 manifest("0.12.0", fmt::format(R"("windows-x86_64":{{"url":"{}","signature":"{}"}},)"
                                                R"("linux-x86_64-deb":{{"url":"{}","signature":"{}"}})",
                                                f.server.url("/setup.exe"), sig, f.server.url("/pkg"), sig)));
  // One facility is kept for all the steps, because install() is given only a path and takes the
  // expected version from the download made before it.
  auto facility = f.facility();
  auto offered = facility.check();
  ASSERT_TRUE(offered && offered->has_value()) << (offered ? "no update" : offered.error());
  EXPECT_EQ((*offered)->url, f.server.url("/pkg"));
  // The progress callback may be empty.
  auto kept = facility.download(**offered, {});
  ASSERT_TRUE(kept) << kept.error();
  // The address ends in "pkg", so the kind is added to the name.
  EXPECT_EQ(kept->filename(), "pkg.deb");
  ASSERT_TRUE(facility.install(*kept));
  ASSERT_EQ(f.launcher->launched.size(), 1u);
  EXPECT_EQ(f.launcher->launched[0],
            (std::vector<std::string>{"pkcon", "--noninteractive", "--allow-untrusted", "--allow-reinstall",
                                      "install-local", kept->string()}));
  EXPECT_EQ(f.ended, std::vector<int>{0});

  // The same release again: the kept package still verifies, so it is not fetched again.
  ASSERT_TRUE(facility.download(**offered, {}));
  // The count stays at one, so a package kept from an interrupted or postponed update isn't
  // fetched twice.
  EXPECT_EQ(f.server.count("/pkg"), 1u);
  // A kept file that no longer verifies is fetched afresh.
  norv::test::write_text(*kept, "changed");
  ASSERT_TRUE(facility.download(**offered, {}));
  // The kept file is verified again before it is used, and its name alone isn't enough. The
  // changed bytes cost a second fetch.
  EXPECT_EQ(f.server.count("/pkg"), 2u);

  // A release with only Windows packages is no update here: the check says
  // so plainly and nothing is downloaded.
  FacilityFixture windows_only;
  windows_only.settings.target = platform::debian_update_target();
  windows_only.settings.pubkey = keys.public_base64();
  windows_only.server.serve("/latest.json", manifest("0.12.0", fmt::format(R"("windows-x86_64":{{"url":"{}","signature":"{}"}})",
                                                                         windows_only.server.url("/setup.exe"), sig)));
  auto refused = windows_only.facility().check();
  // The version is newer, yet without a package for this target the result is an error and not an
  // offer. The message lists the targets that do have one.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Version 0.12.0 has no signed package for this system (linux-x86_64-deb); its packages are for "
            "windows-x86_64.");
  EXPECT_EQ(windows_only.server.count("/setup.exe"), 0u);
}

// The missing folder has to be noticed before the request goes out. The signature isn't a valid
// one, so a later step would fail with a different message.
TEST(ReleaseDownload, WithoutADataFolderNothingIsFetchedOrWritten) {
  FacilityFixture f;
  f.settings.download_dir.clear();
  f.server.serve("/pkg.exe", "MZ", "application/octet-stream");
  auto d = run_download(f, "/pkg.exe", "sig");
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error(), "There is no per-user data folder to keep the update package in; nothing was downloaded");
  EXPECT_EQ(f.server.count("/pkg.exe"), 0u);
  // An empty folder joined with a file name gives a relative path, so a stray write would land in
  // the working directory. That is where these two lines look.
  EXPECT_FALSE(fs::exists("pkg.exe.part"));
  EXPECT_FALSE(fs::exists("pkg.exe"));
}

}  // namespace debian
}  // namespace
}  // namespace norv::updater
