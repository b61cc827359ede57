/*
 * Pins two decisions made before an app is installed: which folder apps go into, and whether there
 * is room for the download. The root tests pass the override, program path, per-user folder and
 * home in by value, so the expected answers don't hang on the machine's own settings. The space
 * tests hand in a function that reports a chosen number of free bytes, which makes the arithmetic
 * exact; one check leaves it out and measures the real disk. The last test starts a server to see
 * when a missing size is asked for.
 */
#include "install/root.hpp"

#include <gtest/gtest.h>

#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t MiB = 1024 * 1024;

TEST(HumanSize, RendersEachUnit) {
  // Units step by 1024 and carry one decimal: 1536 / 1024 gives "1.5 KB", while 1023 is still
  // whole bytes. TB is the largest unit, so 2 << 50 bytes stays "2048.0 TB", and UINT64_MAX, just
  // under 2^64, rounds to 2^24 TB.
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},           {512, "512 B"},      {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048576, "1.0 MB"}, {464 * MiB, "464.0 MB"},   {1610612736, "1.5 GB"},
      {2ull << 50, "2048.0 TB"}, {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(ContentLength, ReadsUnsignedDecimalWithOptionalPlus) {
  EXPECT_EQ(parse_content_length("123"), 123u);
  EXPECT_EQ(parse_content_length(" +42 "), 42u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  // Bad text gives no value, never a partial number. The long one is UINT64_MAX + 1, which must be
  // refused and not wrap round to 0.
  for (const char* bad : {"", "+", "-1", "1 2", "0x10", "18446744073709551616", "++1"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
}

TEST(InstallRoot, OverrideIsTrimmedAndBlankIsIgnored) {
  test::TempDir dir;
  // With no program path there is nothing to put apps beside, so a blank override leaves the
  // per-user folder as the choice.
  RootInputs in{.override_root = "  /somewhere/apps \t", .exe = std::nullopt, .local_data = dir.path(), .home = {}};
  EXPECT_EQ(install_root_from(in), fs::path("/somewhere/apps"));
  in.override_root = "   ";
  EXPECT_EQ(install_root_from(in), dir.path() / "Programs" / "Norv Library Games");
}

// Where the program lives decides whether apps go beside it: only a folder
// of the user's own or a build tree, never a system or the user's prefix.
// Deciding creates nothing.
TEST(InstallRoot, BesideTheProgramOnlyWhereItsFolderIsTheUsers) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path fallback = dir / "local" / "Programs" / "Norv Library Games";
  // These three set the scene for the table: the cache file marks build/ as a build tree, a plain
  // file holds the root's name under Games so no folder can go there, and Kept already has its
  // root.
  dir.write("build/CMakeCache.txt", "");
  dir.write("home/Games/Norv Library Games", "a file in the way");
  fs::create_directories(home / "Kept" / "Norv Library Games");
  struct Case {
    const char* what;
    fs::path exe;
    bool has_local_data;
    fs::path expected;
  };
  // The root sits next to the program's folder, not in it: Apps/suite/bin/norv-suite gives
  // Apps/suite/Norv Library Games. By the same rule build/norv-suite lands outside build/, and
  // build/bin/norv-suite inside it. With no per-user folder to fall back on, the answer is an
  // empty path.
  const Case cases[] = {
      {"system prefix", "/usr/bin/norv-suite", true, fallback},
      {"local system prefix", "/usr/local/bin/norv-suite", true, fallback},
      {"add-on prefix", "/opt/norv-suite/bin/norv-suite", true, fallback},
      {"the user's ~/.local prefix", home / ".local/bin/norv-suite", true, fallback},
      {"a folder in the home", home / "Apps/suite/bin/norv-suite", true, home / "Apps/suite/Norv Library Games"},
      {"a root already there", home / "Kept/bin/norv-suite", true, home / "Kept/Norv Library Games"},
      {"a file in the way", home / "Games/bin/norv-suite", true, fallback},
      {"a build tree", dir / "build/norv-suite", true, dir / "Norv Library Games"},
      {"a build tree's subfolder", dir / "build/bin/norv-suite", true, dir / "build/Norv Library Games"},
      {"someone else's folder", dir / "elsewhere/bin/norv-suite", true, fallback},
      {"no per-user folder", "/usr/bin/norv-suite", false, fs::path()},
      {"no per-user folder, a folder in the home", home / "Apps/suite/bin/norv-suite", false,
       home / "Apps/suite/Norv Library Games"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Programs under the temporary folder are created as empty files. The prefix check keeps the
    // /usr and /opt cases from writing to the real system.
    if (c.exe.string().starts_with(dir.path().string())) dir.write(c.exe.lexically_relative(dir.path()).string(), "");
    // Taken before the call, so the check after it can tell a root that was there already, as in
    // Kept, from one the call made.
    const bool existed = !c.expected.empty() && fs::exists(c.expected, ec);
    RootInputs in{.override_root = std::nullopt,
                  .exe = c.exe,
                  .local_data = c.has_local_data ? std::optional(dir / "local") : std::nullopt,
                  .home = home};
    EXPECT_EQ(install_root_from(in), c.expected) << c.what;
    if (!c.expected.empty()) {
      EXPECT_EQ(fs::exists(c.expected, ec), existed) << c.what;
    }
    EXPECT_FALSE(fs::exists(c.exe.parent_path().parent_path() / ".write-probe", ec)) << c.what;
    EXPECT_FALSE(fs::exists(c.expected / ".write-probe", ec)) << c.what;
    EXPECT_FALSE(fs::exists(dir / "local", ec)) << c.what;
  }
  // The /usr cases point at real folders, so the real disk is looked at here.
  EXPECT_FALSE(fs::exists("/usr/Norv Library Games"));
  EXPECT_FALSE(fs::exists("/usr/local/Norv Library Games"));
}

TEST(InstallRoot, WithoutAHomeOnlyABuildTreeCounts) {
  EXPECT_FALSE(beside_program_allowed("/home/ada/apps/bin", std::nullopt));
  // A home of "/" counts as no home, since every absolute path would otherwise lie inside it.
  EXPECT_FALSE(beside_program_allowed("/home/ada/apps/bin", fs::path("/")));
  EXPECT_FALSE(beside_program_allowed("relative/bin", fs::path("/home/ada")));
  EXPECT_TRUE(beside_program_allowed("/home/ada/apps/bin", fs::path("/home/ada/")));
  EXPECT_FALSE(beside_program_allowed("/home/ada/.local/bin", fs::path("/home/ada/")));
  // The home is matched by whole path parts: "/home/ada2" begins with the text "/home/ada" but is
  // another folder.
  EXPECT_FALSE(beside_program_allowed("/home/ada2/apps/bin", fs::path("/home/ada")));
}

// Sets no address, so the size given here is all the space check has to go on.
catalog::Target sized(uint64_t size, std::optional<std::string> kind) {
  catalog::Target t;
  t.platform = "windows-x86_64";
  t.size = size;
  t.kind = std::move(kind);
  return t;
}

TEST(FreeSpace, ZipCountsTwiceWithTheMarginAndSaturates) {
  test::TempDir dir;
  catalog::FeedAgent client;
  auto free_is = [](uint64_t n) { return [n](const fs::path&) -> Result<uint64_t> { return n; }; };

  // An archive counts twice, 2 * 100 = 200 MiB, and the requirement is twice that plus 64 MiB: 2 *
  // 200 + 64 = 464. Free space exactly equal to the requirement is enough.
  auto zip = check_free_space(sized(100 * MiB, "zip"), dir.path(), client, free_is(464 * MiB));
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(zip->download_bytes, 200 * MiB);
  EXPECT_EQ(zip->required_bytes, 464 * MiB);
  EXPECT_TRUE(zip->ok);
  EXPECT_EQ(zip->reason, std::nullopt);

  // The kind is matched with its case, so "Zip" is not an archive and counts once: 2 * 100 + 64 =
  // 264 MiB.
  auto exe = check_free_space(sized(100 * MiB, "Zip"), dir.path(), client, free_is(100));
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->download_bytes, 100 * MiB);
  EXPECT_EQ(exe->required_bytes, 264 * MiB);
  EXPECT_FALSE(exe->ok);
  EXPECT_EQ(*exe->reason, "needs 264.0 MB free on " + dir.path().string() + ", only 100 B available");

  // Doubling UINT64_MAX / 2 still fits, as UINT64_MAX - 1. The next doubling would not, so the
  // requirement stops at the maximum instead of wrapping to a small number that would pass.
  auto huge = check_free_space(sized(UINT64_MAX / 2, "zip"), dir.path(), client, free_is(0));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->download_bytes, UINT64_MAX - 1);
  EXPECT_EQ(huge->required_bytes, UINT64_MAX);
}

TEST(FreeSpace, MeasuresTheNearestExistingFolderButNamesTheRoot) {
  test::TempDir dir;
  catalog::FeedAgent client;
  fs::path measured;
  auto spy = [&](const fs::path& p) -> Result<uint64_t> {
    measured = p;
    return 1ull << 40;
  };
  // None of the three levels exists yet, so the measurement climbs to the temporary folder, while
  // the result still names the root that was asked for.
  fs::path root = dir / "not" / "yet" / "there";
  auto r = check_free_space(sized(10, "exe"), root, client, spy);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(measured, dir.path());
  EXPECT_EQ(r->volume, root.string());

  // Without the last argument the real disk is measured, so only a value above zero can be
  // expected.
  auto real = check_free_space(sized(10, "exe"), root, client);
  ASSERT_TRUE(real) << real.error();
  EXPECT_GT(real->free_bytes, 0u);

  auto nowhere = check_free_space(sized(10, "exe"), "no-such-relative/x", client, spy);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "no existing parent path");
}

TEST(FreeSpace, AsksTheServerForTheSizeOnlyWhenTheFeedGivesNone) {
  test::TempDir dir;
  test::FakeServer server;
  // The 1000 byte body is what the server's stated size comes from; as a zip it counts as 2000.
  server.serve("/app.zip", std::string(1000, 'z'), "application/zip");
  server.serve("/gone.zip", "nope", "text/plain", 404);
  server.start();
  catalog::FeedAgent client{platform::HttpClient({.ca_file = test::TestCa::shared().ca_file().string()})};
  auto plenty = [](const fs::path&) -> Result<uint64_t> { return 1ull << 40; };

  catalog::Target t;
  t.platform = "windows-x86_64";
  t.kind = "zip";
  t.url = server.url("/app.zip");
  auto r = check_free_space(t, dir.path(), client, plenty);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->download_bytes, 2000u);
  // One HEAD request is enough: the size is learned without fetching the body.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");

  // A size in the feed settles the matter, so the request count stays at 1.
  t.size = 5;
  ASSERT_TRUE(check_free_space(t, dir.path(), client, plenty));
  EXPECT_EQ(server.requests().size(), 1u);

  const std::string unknown = "neither the feed nor the server states a size for this download";
  // The size has to be cleared again, or the server would not be asked. A 404 answer and a missing
  // address then end in the same error.
  t.size.reset();
  t.url = server.url("/gone.zip");
  EXPECT_EQ(check_free_space(t, dir.path(), client, plenty).error(), unknown);
  t.url.reset();
  EXPECT_EQ(check_free_space(t, dir.path(), client, plenty).error(), unknown);
}

}  // namespace
}  // namespace norv::install
