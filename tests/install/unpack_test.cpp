/*
 * Runs unpack_and_swap on real archives built by zip and bsdtar, and checks the returned path or
 * error text together with what is left on disk. The Unpack fixture gives each test its own
 * install root and source folder; Swap adds an old installed copy and a zip with a new one. Tests
 * that need a failure or a count of tool runs pass an UnpackEffects whose run or rename is
 * replaced. Two further tests cover the recovery functions that tidy up after a swap that was cut
 * short.
 */
#include "install/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "install/marker.hpp"
#include "platform/disk.hpp"
#include "platform/file_lock.hpp"
#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;

// Runs a tool that must succeed.
void must_run(const std::vector<std::string>& argv, const fs::path& cwd) {
  auto r = platform::run_process(argv, {.cwd = cwd});
  // ASSERT_TRUE returns from this helper only, so after a failed tool the calling test still goes
  // on.
  ASSERT_TRUE(r) << argv[0] << ": " << r.error();
  ASSERT_TRUE(r->success()) << argv[0] << ": " << r->err;
}

// Zips the given paths (relative to src) into zip; extra flags go first.
fs::path make_zip(const fs::path& src, const fs::path& zip, std::vector<std::string> paths,
                  std::vector<std::string> flags = {}) {
  std::vector<std::string> argv{"zip", "-q", "-r"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(zip.string());
  argv.insert(argv.end(), paths.begin(), paths.end());
  // zip adds to an archive that already exists, so each call in a test needs a fresh zip name.
  must_run(argv, src);
  return zip;
}

catalog::Entry entry(std::string id, std::string name, std::optional<std::string> version = "1.4.0") {
  catalog::Entry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.mode = "download";
  if (version) e.release = catalog::Release{.version = version};
  return e;
}

catalog::Target zip_target() {
  catalog::Target t;
  t.platform = "windows-x86_64";
  t.kind = "zip";
  t.signing = "signed";
  return t;
}

// An install root and a source folder for archives.
struct Unpack : ::testing::Test {
  // Must stay the first member, because root and src are initialised from it in declaration order.
  test::TempDir dir;
  fs::path root = dir / "Games";
  fs::path src = dir / "src";
  void SetUp() override { fs::create_directories(src); }
  void file(const std::string& rel, const std::string& content = "MZ") {
    fs::create_directories((src / rel).parent_path());
    test::write_text(src / rel, content);
  }
  void folder(const std::string& rel) { fs::create_directories(src / rel); }
  // Looks at the folder of the id "tool" only, so tests that use it must pass that id to entry().
  bool staging_gone() const { return !fs::exists(root / ".staging" / "tool"); }
};

TEST_F(Unpack, OneTopFolderBecomesTheAppFolderWithItsMarker) {
  folder("Tool");
  file("Tool/Tool.exe");
  file("Tool/data/level.bin", "level");
  folder("__MACOSX/Tool");
  file("__MACOSX/Tool/._Tool.exe", "junk");
  // Two top folders are stored, but __MACOSX does not count. Tool is therefore the single top
  // folder, and its content lands in root/Tool rather than root/Tool/Tool.
  auto zip = make_zip(src, dir / "tool.zip", {"Tool", "__MACOSX"});

  auto exe = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "ABC123", false);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, root / "Tool" / "Tool.exe");
  EXPECT_EQ(test::read_text(root / "Tool/data/level.bin"), "level");
  auto marker = parse_marker(test::read_text(root / "Tool/.norv-library.json"));
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_EQ(*marker, (Marker{"tool", "Tool", "1.4.0", "Tool.exe", "zip", "ABC123", "signed"}));
  EXPECT_TRUE(staging_gone());
  EXPECT_FALSE(fs::exists(root / "Tool" / "__MACOSX"));
}

TEST_F(Unpack, LooseFilesMakeTheStagingFolderTheContentRoot) {
  file("Tool.exe");
  file("readme.txt", "hi");
  auto zip = make_zip(src, dir / "tool.zip", {"Tool.exe", "readme.txt"});
  // The colon in the app name becomes an underscore in the folder name. No file is called after
  // the app, so Tool.exe is chosen as the only .exe.
  auto exe = unpack_and_swap(zip, root, entry("tool", "My: Tool", std::nullopt), zip_target(), "x", false);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, root / "My_ Tool" / "Tool.exe");
  EXPECT_TRUE(fs::is_regular_file(root / "My_ Tool/readme.txt"));
  auto marker = parse_marker(test::read_text(root / "My_ Tool/.norv-library.json"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, std::nullopt);
  EXPECT_TRUE(staging_gone());
}

TEST_F(Unpack, EmptyArchivesAndArchivesWithoutAnAppFail) {
  file("x.txt");
  auto emptied = make_zip(src, dir / "empty.zip", {"x.txt"});
  // zip will not create an archive from nothing, so one entry is stored and then deleted.
  must_run({"zip", "-q", "-d", emptied.string(), "x.txt"}, src);
  EXPECT_EQ(unpack_and_swap(emptied, root, entry("tool", "Tool"), zip_target(), "x", false).error(), "the zip was empty");
  EXPECT_TRUE(staging_gone());

  folder("__MACOSX");
  file("__MACOSX/._x", "junk");
  auto mac_only = make_zip(src, dir / "mac.zip", {"__MACOSX"});
  EXPECT_EQ(unpack_and_swap(mac_only, root, entry("tool", "Tool"), zip_target(), "x", false).error(), "the zip was empty");

  auto no_exe = make_zip(src, dir / "text.zip", {"x.txt"});
  EXPECT_EQ(unpack_and_swap(no_exe, root, entry("tool", "Tool"), zip_target(), "x", false).error(),
            "no Tool.exe (or single game .exe) inside the zip");
  EXPECT_TRUE(staging_gone());
  EXPECT_FALSE(fs::exists(root / "Tool"));

  // Starts with the signature of a zip entry, so only reading further shows that it is broken.
  test::write_text(dir / "broken.zip", "PK\x03\x04 this is not really a zip");
  auto broken = unpack_and_swap(dir / "broken.zip", root, entry("tool", "Tool"), zip_target(), "x", false);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("could not unpack the zip: ")) << broken.error();
  EXPECT_TRUE(staging_gone());
}

TEST_F(Unpack, DotEntriesNameTheFolderItself) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    fs::path exe;  // relative to the app folder
  };
  // "./" must not pass for the one top folder. In the second case ./Tool/Tool.exe has to end up as
  // root/Tool/Tool.exe, not as root/Tool/Tool/Tool.exe.
  const Case cases[] = {
      {"loose files under ./", {"Tool.exe", "data/level.bin"}, "Tool.exe"},
      {"one top folder under ./", {"Tool/Tool.exe", "Tool/data/level.bin"}, "Tool.exe"},
  };
  for (const auto& c : cases) {
    test::TempDir tree;
    for (const auto& f : c.files) tree.write(f, "MZ");
    // The previous case installed Tool here, and without replacing, an existing app folder is an
    // error.
    fs::remove_all(root);
    // What bsdtar writes for "." : a "./" entry, then every name under "./".
    must_run({"bsdtar", "--format", "zip", "-cf", (dir / "dot.zip").string(), "."}, tree.path());
    auto r = unpack_and_swap(dir / "dot.zip", root, entry("tool", "Tool"), zip_target(), "x", false);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(*r, root / "Tool" / c.exe) << c.what;
    EXPECT_TRUE(fs::is_regular_file(root / "Tool/data/level.bin")) << c.what;
    EXPECT_TRUE(staging_gone()) << c.what;
  }
  // A "./" alone holds nothing.
  test::TempDir only;
  // -n stops bsdtar from descending, which leaves just the "./" entry. The app is named Other
  // because root/Tool still exists from the loop and could cause a different error.
  must_run({"bsdtar", "--format", "zip", "-cf", (dir / "only.zip").string(), "-n", "."}, only.path());
  EXPECT_EQ(unpack_and_swap(dir / "only.zip", root, entry("tool", "Other"), zip_target(), "x", false).error(),
            "the zip was empty");
}

TEST_F(Unpack, EncryptedEntriesAreRefusedBeforeUnpacking) {
  folder("Tool");
  file("Tool/Tool.exe");
  file("Tool/\x1b[2Jsecret.dat", "s");
  must_run({"zip", "-q", "-P", "secret", (dir / "locked.zip").string(), "Tool/\x1b[2Jsecret.dat"}, src);
  // -P encrypts what that one zip call adds, so a second call without it appends a plain program.
  // One encrypted entry is enough to refuse the whole archive.
  must_run({"zip", "-q", (dir / "locked.zip").string(), "Tool/Tool.exe"}, src);
  int runs = 0;
  UnpackEffects fx;
  fx.run = [&](const std::vector<std::string>& argv, const platform::RunOptions& opts) {
    ++runs;
    return platform::run_process(argv, opts);
  };
  auto r = unpack_and_swap(dir / "locked.zip", root, entry("tool", "Tool"), zip_target(), "x", false, fx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the zip holds an encrypted entry (Tool/\x1b[2Jsecret.dat) — nothing was unpacked");
  // The refusal comes before the unpacking tool is started, not from its failure.
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(fs::exists(root / "Tool"));
  EXPECT_TRUE(staging_gone());
}

TEST_F(Unpack, TarsErrorTextIsBounded) {
  folder("Tool");
  file("Tool/Tool.exe");
  auto zip = make_zip(src, dir / "tool.zip", {"Tool"});
  size_t kept = 0;
  UnpackEffects fx;
  fx.run = [&](const std::vector<std::string>&, const platform::RunOptions& opts) -> Result<platform::ProcessResult> {
    // The limit handed to the child is recorded but deliberately not applied here. The fake
    // returns at least 1 MiB of text, so the error message has to be shortened on its own to stay
    // under 4096 bytes.
    kept = opts.max_output;
    std::string chatter;
    while (chatter.size() < (1u << 20)) chatter += "Enter passphrase: ";
    return platform::ProcessResult{.exit_code = 1, .err = chatter};
  };
  auto r = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "x", false, fx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not unpack the zip: Enter passphrase: ")) << r.error().substr(0, 80);
  EXPECT_LT(r.error().size(), 4096u);
  EXPECT_LT(kept, 1u << 20);  // the child's output is not kept whole either
  EXPECT_TRUE(staging_gone());
}

// A file that even root cannot delete, for as long as the object lives.
struct Immutable {
  fs::path path;
  bool set = false;
  explicit Immutable(fs::path p) : path(std::move(p)) {
    // Needs privileges and a file system that knows the flag. If it fails, set stays false and the
    // test skips itself.
    auto r = platform::run_process({"chattr", "+i", path.string()});
    set = r && r->success();
  }
  // The flag has to go before the fixture's TempDir is destroyed, or the folder could not be
  // deleted. As a local of the test, this object is destroyed first.
  ~Immutable() {
    if (set) (void)platform::run_process({"chattr", "-i", path.string()});
  }
};

TEST_F(Unpack, StagingThatCannotBeEmptiedIsNeverUnpackedInto) {
  folder("Tool");
  file("Tool/Tool.exe", "new build");
  auto zip = make_zip(src, dir / "tool.zip", {"Tool"});
  // What an earlier, killed unpack left and cannot be removed.
  auto leftover = dir.write("Games/.staging/tool/Tool/old-build.dll", "old");
  Immutable stuck(leftover);
  if (!stuck.set) GTEST_SKIP() << "chattr +i does not work here";
  int runs = 0;
  UnpackEffects fx;
  fx.run = [&](const std::vector<std::string>& argv, const platform::RunOptions& opts) {
    ++runs;
    return platform::run_process(argv, opts);
  };
  auto r = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "x", false, fx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not create " + (root / ".staging/tool").string() +
                           ": Operation not permitted (os error 1)");
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(fs::exists(root / "Tool"));
}

TEST_F(Unpack, RefusesEntriesThatCouldLandOutsideStaging) {
  folder("inner/App");
  file("inner/App/App.exe");
  file("escape.exe", "evil");
  file("inner/..\\up.exe", "evil");
  // Unpacked to .staging/tool/App, the three steps up lead to tool, .staging and then the install
  // root, so the link would point outside the staging folder.
  fs::create_symlink("../../../outside", src / "inner/App/out-link");
  fs::create_symlink("/etc", src / "inner/App/abs-link");
  fs::create_symlink(".", src / "inner/App/here");
  // Read as plain text, App/here/../.. shortens to App/.. and stays inside staging. Followed on
  // disk, here is App itself, so the two steps up reach tool and then .staging, which is outside.
  // Links must be resolved through other links to see this.
  fs::create_symlink("here/../..", src / "inner/App/chain");
  file("inner/C:/drive.exe", "evil");

  struct Case {
    const char* what;
    std::vector<std::string> args;  // run in src/inner, writing src/<zip>
    std::string zip;
    std::string entry;
  };
  // Each archive also holds a harmless App/App.exe, so the cases show that one bad entry rejects
  // everything.
  const Case cases[] = {
      {"dot-dot", {"zip", "-q", "../dd.zip", "App/App.exe", "../escape.exe"}, "dd.zip", "../escape.exe"},
      {"backslash dot-dot", {"zip", "-q", "../bs.zip", "App/App.exe", "..\\up.exe"}, "bs.zip", "../up.exe"},
      {"link out", {"zip", "-q", "--symlinks", "../lo.zip", "App/App.exe", "App/out-link"}, "lo.zip", "App/out-link"},
      {"absolute link", {"zip", "-q", "--symlinks", "../al.zip", "App/App.exe", "App/abs-link"}, "al.zip", "App/abs-link"},
      {"link through a link", {"zip", "-q", "--symlinks", "../ch.zip", "App/App.exe", "App/here", "App/chain"},
       "ch.zip", "App/chain"},
      {"drive letter", {"zip", "-q", "../dl.zip", "App/App.exe", "C:/drive.exe"}, "dl.zip", "C:/drive.exe"},
      {"absolute name",
       {"bsdtar", "-cf", "../abs.zip", "--format", "zip", "-P", "App/App.exe", (src / "escape.exe").string()},
       "abs.zip", (src / "escape.exe").string()},
  };
  for (const auto& c : cases) {
    must_run(c.args, src / "inner");
    fs::path zip = src / c.zip;
    auto r = unpack_and_swap(zip, root, entry("tool", "App"), zip_target(), "x", false);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "the zip holds an unsafe entry (" + c.entry + ") — nothing was unpacked") << c.what;
    EXPECT_TRUE(staging_gone()) << c.what;
    EXPECT_FALSE(fs::exists(root / "App")) << c.what;
    EXPECT_FALSE(fs::exists(root / "up.exe")) << c.what;
    // Where ../escape.exe would land if it were unpacked from .staging/tool.
    EXPECT_FALSE(fs::exists(root / ".staging" / "escape.exe")) << c.what;
  }
}

TEST_F(Unpack, HarmlessBackslashesAndInnerLinksStayInside) {
  folder("App");
  file("App/App.exe");
  // A single file named "App\notes.txt" beside the folder App. Read with the backslash as a
  // separator it belongs to App, so App remains the only top folder.
  file("App\\notes.txt", "n");
  fs::create_symlink("App.exe", src / "App/current");
  // Without --symlinks zip would store the content of App.exe in place of the link.
  auto zip = make_zip(src, dir / "ok.zip", {"App", "App\\notes.txt"}, {"--symlinks"});
  auto r = unpack_and_swap(zip, root, entry("tool", "App"), zip_target(), "x", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(root / "App/notes.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "App/current"));
}

TEST_F(Unpack, AMarkerLinkInTheArchiveIsReplacedNotFollowed) {
  folder("App");
  file("App/App.exe", "the real program");
  // Writing the marker through this link would overwrite App.exe with JSON.
  fs::create_symlink("App.exe", src / "App/.norv-library.json");
  auto zip = make_zip(src, dir / "ml.zip", {"App"}, {"--symlinks"});
  auto r = unpack_and_swap(zip, root, entry("tool", "App"), zip_target(), "x", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_text(root / "App/App.exe"), "the real program");
  EXPECT_FALSE(fs::is_symlink(root / "App/.norv-library.json"));
  EXPECT_TRUE(parse_marker(test::read_text(root / "App/.norv-library.json")));
}

TEST_F(Unpack, RunningAsRootRestoresNeitherOwnersNorSetIdBits) {
  folder("App");
  file("App/App.exe");
  // Only root can give the file another owner; others still see the bits go.
  if (::geteuid() == 0) ASSERT_EQ(::chown((src / "App/App.exe").c_str(), 4321, 4321), 0);
  ::chmod((src / "App/App.exe").c_str(), 06755);
  // The mode is set after the owner because a change of owner can clear set-id bits. 06755 is
  // 04000 for set-user-ID, 02000 for set-group-ID and 0755 for the usual permissions; the first
  // two must be missing after unpacking.
  auto zip = make_zip(src, dir / "id.zip", {"App"});
  auto r = unpack_and_swap(zip, root, entry("tool", "App"), zip_target(), "x", false);
  ASSERT_TRUE(r) << r.error();
  struct stat st {};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

struct Swap : Unpack {
  fs::path zip;
  void SetUp() override {
    // Has to come first, since it creates src, the folder zip is run in.
    Unpack::SetUp();
    folder("Tool");
    file("Tool/Tool.exe", "new");
    zip = make_zip(src, dir / "tool.zip", {"Tool"});
    dir.write("Games/Tool/Tool.exe", "old");
  }
};

TEST_F(Swap, AnExistingFolderIsKeptUnlessReplacing) {
  auto r = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "x", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (root / "Tool").string() + " already exists — use Update/replace to overwrite it");
  EXPECT_EQ(test::read_text(root / "Tool/Tool.exe"), "old");
  EXPECT_TRUE(staging_gone());

  // A non-empty folder already sits where the old copy is to be moved aside. A plain rename onto
  // it would fail, so replacing has to cope with it.
  dir.write("Games/Tool.old-norv/leftover", "stale");
  auto replaced = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "x", true);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(test::read_text(root / "Tool/Tool.exe"), "new");
  EXPECT_FALSE(fs::exists(root / "Tool.old-norv"));
  EXPECT_TRUE(staging_gone());
}

TEST_F(Swap, LeftoversOfAKilledSwapAreClearedOrPutBack) {
  const catalog::Entry tool = entry("tool", "Tool");
  // Killed while deleting the previous copy: the new copy is in place.
  dir.write("Games/Tool.old-norv/Tool.exe", "half deleted");
  dir.write("Games/.staging/tool/Tool/stray.dll", "stray");
  // Which folders exist decides the outcome. With both Tool and Tool.old-norv present, the
  // installed one wins and the other is deleted.
  clear_leftovers(root, tool);
  EXPECT_FALSE(fs::exists(root / "Tool.old-norv"));
  EXPECT_TRUE(staging_gone());
  EXPECT_EQ(test::read_text(root / "Tool/Tool.exe"), "old");

  // Killed between the two moves: the previous copy is the only one, and comes back.
  fs::rename(root / "Tool", root / "Tool.old-norv");
  // With only Tool.old-norv present, the same call renames it back instead of deleting it.
  clear_leftovers(root, tool);
  EXPECT_FALSE(fs::exists(root / "Tool.old-norv"));
  EXPECT_EQ(test::read_text(root / "Tool/Tool.exe"), "old");
}

TEST(RestoreLoneOldCopies, PutsBackOnlyALoneMarkedCopyNoRunHolds) {
  // The aside folder "Tool 2.old-norv" has lost the ".5" of the app name, so the name to restore
  // can only come from the marker. The marker must also fit the folder: found in "Other.old-norv",
  // it restores nothing.
  const std::string marker = R"(["tool","Tool 2.5","1.0","Tool.exe"])";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // under the root
    bool hold_entry;
    std::vector<std::string> folders_after;
  };
  const Case cases[] = {
      {"a lone copy comes back under its app's name",
       {{"Tool 2.old-norv/Tool.exe", "old"}, {"Tool 2.old-norv/.norv-library.json", marker}}, false, {"Tool 2.5"}},
      {"no run holds it while the downloads folder is there",
       {{"Tool 2.old-norv/Tool.exe", "old"}, {"Tool 2.old-norv/.norv-library.json", marker}, {".downloads/x", ""}},
       false, {".downloads", "Tool 2.5"}},
      {"a run that holds the entry finishes its own swap",
       {{"Tool 2.old-norv/Tool.exe", "old"}, {"Tool 2.old-norv/.norv-library.json", marker}, {".downloads/x", ""}},
       true, {".downloads", "Tool 2.old-norv"}},
      {"beside the new copy it is left for the entry's clean-up",
       {{"Tool 2.old-norv/.norv-library.json", marker}, {"Tool 2.5/Tool.exe", "new"}}, false,
       {"Tool 2.5", "Tool 2.old-norv"}},
      {"without a marker nothing says whose it is", {{"Tool 2.old-norv/Tool.exe", "old"}}, false, {"Tool 2.old-norv"}},
      {"a marker naming another app's folder",
       {{"Other.old-norv/.norv-library.json", marker}}, false, {"Other.old-norv"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path root = dir / "Games";
    for (const auto& [rel, text] : c.files) dir.write("Games/" + rel, text);
    // Declared outside the if so that the lock is still held during restore_lone_old_copies and
    // let go at the end of each case. The lock file carries the id from the marker, "tool".
    std::optional<platform::FileLock> held;
    if (c.hold_entry) held.emplace(dir / "Games/.downloads/tool.lock");
    restore_lone_old_copies(root);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(root)) {
      if (e.is_directory()) after.push_back(e.path().filename().string());
    }
    // Directory iteration has no fixed order. Sorted by bytes, ".downloads" comes before "Tool",
    // and "Tool 2.5" before "Tool 2.old-norv".
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.folders_after) << c.what;
  }
}

TEST_F(Swap, FailedMovesLeaveTheOldCopyInPlace) {
  // Move 1 takes the old copy aside and move 2 brings the new one in. When move 2 fails, the old
  // copy has to be put back; if that goes through the hook as well, it is call 3 and succeeds. The
  // second round relies on the first having left the old copy in place.
  for (int failing : {1, 2}) {
    int calls = 0;
    UnpackEffects fx;
    fx.rename = [&](const fs::path& from, const fs::path& to) -> Status {
      if (++calls == failing) return fail("Device or resource busy (os error 16)");
      return rename_path(from, to);
    };
    auto r = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "x", true, fx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), failing == 1 ? "could not move the old copy aside (is it running?): Device or resource busy (os error 16)"
                                      : "could not move the new copy into place: Device or resource busy (os error 16)");
    EXPECT_EQ(test::read_text(root / "Tool/Tool.exe"), "old") << failing;
    EXPECT_FALSE(fs::exists(root / "Tool.old-norv")) << failing;
    EXPECT_TRUE(staging_gone());
  }
}

TEST_F(Swap, AMarkerThatCannotBeWrittenChangesNothing) {
  UnpackEffects fx;
  fx.run = [](const std::vector<std::string>& argv, const platform::RunOptions& opts) {
    // The real tool runs first, so only the marker step can fail. argv[4] has to be the folder
    // being unpacked into; changing the order of the tool's arguments in unpack_and_swap breaks
    // this test.
    auto r = platform::run_process(argv, opts);
    // A folder where the marker goes makes the write fail.
    fs::create_directories(fs::path(argv[4]) / "Tool" / ".norv-library.json");
    return r;
  };
  auto r = unpack_and_swap(zip, root, entry("tool", "Tool"), zip_target(), "x", true, fx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not write the install marker: ")) << r.error();
  EXPECT_EQ(test::read_text(root / "Tool/Tool.exe"), "old");
  EXPECT_TRUE(staging_gone());
}

}  // namespace
}  // namespace norv::install
