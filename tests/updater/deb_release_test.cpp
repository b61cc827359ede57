// A release of this program on its own platform, end to end with the real
// tools: the Debian package of the project's install rules at a higher
// version, released by scripts/make-release with a minisign key made here,
// served over loopback TLS, offered by the check, downloaded and verified,
// and handed by the installer start to a real dpkg install into a private
// root with a database of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "fakes.hpp"
#include "signing.hpp"
#include "support/fake_server.hpp"
#include "updater/update/check.hpp"
#include "updater/update/facility.hpp"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norv::test::read_text;

constexpr const char* offered_version = "0.99.0";

platform::ProcessResult run_ok(const std::vector<std::string>& argv, std::chrono::seconds limit = 120s,
                               std::vector<std::pair<std::string, std::string>> env = {}) {
  auto ran = platform::run_process(argv, {.env = std::move(env), .max_output = 1 << 20, .timeout = limit});
  if (!ran) {
    ADD_FAILURE() << argv[0] << ": " << ran.error();
    return {};
  }
  EXPECT_TRUE(ran->success()) << argv[0] << " " << argv.back() << ":\n" << ran->out << ran->err;
  return *ran;
}

// Hands the package to dpkg, as the system's installer would, into root.
// The package's own scripts run outside a chroot (there is no system in
// root to run them in), against a stand-in ldconfig that only notes the
// call, so the machine's library cache is left alone.
struct DpkgRootLauncher final : InstallerLauncher {
  fs::path root;
  fs::path tools;
  std::vector<std::vector<std::string>> launched;
  Status launch(const std::vector<std::string>& argv) override {
    launched.push_back(argv);
    if (argv.size() != 6) return fail(std::string("unexpected command"));
    const char* path = std::getenv("PATH");
    auto ran = platform::run_process(
        {"dpkg", "--root=" + root.string(), "--admindir=" + (root / "var/lib/dpkg").string(),
         "--log=" + (root / "dpkg.log").string(), "--force-not-root", "--force-depends", "--force-script-chrootless",
         "--install", argv.back()},
        {.env = {{"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}}, .max_output = 1 << 20,
         .timeout = 120s});
    if (!ran) return fail(ran.error());
    if (!ran->success()) return fail("dpkg: " + ran->err);
    return {};
  }
};

TEST(DebianRelease, AHigherVersionGoesFromTheManifestToTheSystemInstaller) {
  for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-query", "python3", "pkcon"}) {
    if (norv::test::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  test::MinisignKeys keys;
  NORV_REQUIRE_MINISIGN(keys);
  norv::test::TempDir dir;

  // The package of the install rules and the package settings, at a version
  // above the running one. The build's files are staged by `cmake --install`
  // first, as cpack would, so that cpack packs them without building anything.
  run_ok({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", "/usr"}, 120s, {{"DESTDIR", (dir / "stage").string()}});
  run_ok({CPACK_COMMAND, "--config", BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", (dir / "cpack").string(), "-D",
          std::string("CPACK_PACKAGE_VERSION=") + offered_version, "-D",
          "CPACK_OUTPUT_FILE_PREFIX=" + (dir / "cpack").string(), "-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D",
          "CPACK_INSTALLED_DIRECTORIES=" + (dir / "stage").string() + ";."},
         240s);
  const std::string deb_name = std::string("norv-suite_") + offered_version + "_amd64.deb";
  ASSERT_TRUE(fs::is_regular_file(dir / "cpack" / deb_name));

  norv::test::FakeServer server;
  server.start();
  auto released = run_ok({SOURCE_DIR "/scripts/make-release", "--deb", (dir / "cpack" / deb_name).string(),
                          "--secret-key", keys.secret_path().string(), "--public-key", keys.public_path().string(),
                          "--url-prefix", server.url("/releases/"), "--notes", "Faster start", "--out",
                          (dir / "release").string()});
  const auto manifest = nlohmann::json::parse(read_text(dir / "release/latest.json"));
  EXPECT_EQ(manifest["version"], offered_version);
  EXPECT_EQ(manifest["notes"], "Faster start");
  EXPECT_EQ(manifest["platforms"].size(), 1u);
  EXPECT_EQ(manifest["platforms"]["linux-x86_64-deb"]["url"], server.url("/releases/" + deb_name));
  // The signature is minisign's prehashed kind: algorithm "ED", which is
  // "RU" in Base64, where the legacy "Ed" would be "RW".
  const std::string sig_file = read_text(dir / "release" / (deb_name + ".minisig"));
  EXPECT_EQ(sig_file.substr(sig_file.find('\n') + 1, 2), "RU") << sig_file;
  EXPECT_EQ(manifest["platforms"]["linux-x86_64-deb"]["signature"], test::base64(sig_file));
  server.serve("/releases/latest.json", read_text(dir / "release/latest.json"));
  server.serve("/releases/" + deb_name, read_text(dir / "release" / deb_name), "application/vnd.debian.binary-package");

  // The same release offering only Windows packages.
  auto windows_only = manifest;
  windows_only["platforms"] = {{"windows-x86_64", manifest["platforms"]["linux-x86_64-deb"]}};
  server.serve("/windows/latest.json", windows_only.dump());

  auto launcher = std::make_shared<DpkgRootLauncher>();
  launcher->root = dir / "root";
  launcher->tools = dir / "tools";
  dir.write("tools/ldconfig", "#!/bin/sh\necho \"$@\" >> \"$DPKG_ROOT/ldconfig-calls\"\n");
  fs::permissions(dir / "tools/ldconfig", fs::perms::owner_all);
  fs::create_directories(launcher->root / "var/lib/dpkg/updates");
  fs::create_directories(launcher->root / "var/lib/dpkg/info");
  norv::test::write_text(launcher->root / "var/lib/dpkg/status", "");
  std::vector<int> ended;

  auto make_facility = [&](const std::string& endpoint) {
    ReleaseSettings settings;
    settings.endpoints = {endpoint};
    settings.pubkey = keys.public_base64();
    settings.current_version = "0.11.7";
    settings.target = platform::this_update_target();
    settings.download_dir = dir / "data/updates";
    ReleaseEffects effects;
    effects.http = platform::HttpClient(platform::HttpConfig{norv::test::TestCa::shared().ca_file().string()});
    effects.launcher = launcher;
    effects.end_process = [&](int code) { ended.push_back(code); };
    return std::make_shared<ReleaseFacility>(std::move(settings), std::move(effects));
  };

  {
    // A release with no package for this system: said plainly, nothing fetched.
    test::KitFixture f;
    f.kit->services.facility = make_facility(server.url("/windows/latest.json"));
    run_update_check(*f.kit, true, true);
    EXPECT_EQ(f.status().phase, "error");
    EXPECT_EQ(f.status().message, std::string("Version ") + offered_version +
                                      " has no signed package for this system (linux-x86_64-deb); its packages are "
                                      "for windows-x86_64.");
    EXPECT_EQ(f.dialogs->titles(), std::vector<std::string>{"Update check failed"});
    EXPECT_EQ(server.count("/releases/" + deb_name), 0u);
    EXPECT_TRUE(launcher->launched.empty());
  }

  // The menu's check: offered, "Update now", downloaded, verified, installed.
  test::KitFixture f;
  f.kit->services.facility = make_facility(server.url("/releases/latest.json"));
  f.dialogs->answers = {DialogAnswer{DialogAnswer::Button::label, "Update now"}};
  run_update_check(*f.kit, true, true);
  ASSERT_EQ(f.dialogs->titles(), std::vector<std::string>{"Update available"}) << f.status().message;
  EXPECT_EQ(f.dialogs->shown[0].second, std::string("Norv Suite ") + offered_version + " is available. You're on 0.11.7.");
  EXPECT_EQ(server.count("/releases/" + deb_name), 1u);
  ASSERT_EQ(launcher->launched.size(), 1u) << f.status().message;
  const auto& argv = launcher->launched[0];
  const fs::path kept = dir / "data/updates" / deb_name;
  EXPECT_EQ(argv, (std::vector<std::string>{"pkcon", "--noninteractive", "--allow-untrusted", "--allow-reinstall",
                                            "install-local", kept.string()}));
  EXPECT_EQ(read_text(kept), read_text(dir / "cpack" / deb_name));
  EXPECT_EQ(ended, std::vector<int>{0});

  // What dpkg installed: this program, at the offered version.
  auto version = run_ok({"dpkg-query", "--admindir=" + (launcher->root / "var/lib/dpkg").string(), "--show",
                         "--showformat=${Version} ${Status}", "norv-suite"});
  EXPECT_EQ(version.out, std::string(offered_version) + " install ok installed");
  EXPECT_TRUE(fs::is_regular_file(launcher->root / "usr/lib/norv-suite/modules/norv-suite-gtk.so"));
  EXPECT_TRUE(fs::is_regular_file(launcher->root / "usr/share/applications/digital.norv.suite.desktop"));
  // The installed program runs.
  auto installed = run_ok({(launcher->root / "usr/bin/norv-suite").string(), "--version"});
  EXPECT_FALSE(installed.out.empty());
}

}  // namespace
}  // namespace norv::updater
