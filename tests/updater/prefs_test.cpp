/*
 * Follows the preferences from text to disk and on through the updater's set-up. Reading is all or
 * nothing: one bad value rejects the whole text, and loading then falls back to the defaults.
 * Set-up loads the file, clears a pending version that equals the running one, writes the result
 * back, applies the theme, and adds the menu if asked. The kit it makes is reached through a slot
 * that takes only one. The path test changes environment variables of the whole process and
 * restores them at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "fakes.hpp"
#include "updater/kit/prefs.hpp"
#include "updater/ui/windows.hpp"

namespace norv::updater {
namespace {

namespace fs = std::filesystem;
using norv::test::TempDir;
using norv::test::read_text;
using norv::test::write_text;

struct ReadCase {
  const char* name;
  const char* text;
  std::optional<Prefs> expected;
};

// Starts from the defaults, so a case names only the fields that differ from them.
Prefs with(std::function<void(Prefs&)> f) {
  Prefs p;
  f(p);
  return p;
}

TEST(PrefsFile, ReadsStrictly) {
  // No value means the text was refused, which is not the same as defaults: "{}" reads as Prefs{},
  // while an empty text reads as nothing. Null is fine for the optional fields but not for
  // autoCheck or appearance. The largest 64-bit time is accepted, and one more is refused rather
  // than wrapped or rounded.
  const ReadCase cases[] = {
      {"all keys", R"({"autoCheck":false,"appearance":"dark","launchAtLogin":true,"snoozedUntil":5,"snoozedVersion":"1.2.0","pendingVersion":"1.3.0","lastChecked":-7})",
       with([](Prefs& p) {
         p.autoCheck = false;
         p.appearance = "dark";
         p.launchAtLogin = true;
         p.snoozedUntil = 5;
         p.snoozedVersion = "1.2.0";
         p.pendingVersion = "1.3.0";
         p.lastChecked = -7;
       })},
      {"empty object takes defaults", "{}", Prefs{}},
      {"white space around", " \n {} \t\n", Prefs{}},
      {"unknown key skipped", R"({"autoCheck":false,"colour":[1,{"x":2}]})", with([](Prefs& p) { p.autoCheck = false; })},
      {"null for optionals", R"({"snoozedUntil":null,"pendingVersion":null})", Prefs{}},
      {"odd appearance kept", R"({"appearance":"Dark"})", with([](Prefs& p) { p.appearance = "Dark"; })},
      {"array of two", R"([false,"dark"])", with([](Prefs& p) {
         // An array fills the fields by position, in the order the file is written in. Two
         // elements set autoCheck and appearance and leave the rest at their defaults; an eighth
         // element makes the whole text invalid.
         p.autoCheck = false;
         p.appearance = "dark";
       })},
      {"array of seven", R"([true,"light",false,1,"a","b",2])", with([](Prefs& p) {
         p.appearance = "light";
         p.snoozedUntil = 1;
         p.snoozedVersion = "a";
         p.pendingVersion = "b";
         p.lastChecked = 2;
       })},
      {"largest i64", R"({"lastChecked":9223372036854775807})", with([](Prefs& p) { p.lastChecked = INT64_MAX; })},
      {"duplicate key", R"({"autoCheck":true,"autoCheck":false})", std::nullopt},
      {"null autoCheck", R"({"autoCheck":null})", std::nullopt},
      {"text autoCheck", R"({"autoCheck":"true"})", std::nullopt},
      {"text launchAtLogin", R"({"launchAtLogin":"no"})", std::nullopt},
      {"null appearance", R"({"appearance":null})", std::nullopt},
      {"fraction time", R"({"lastChecked":1.5})", std::nullopt},
      {"time past i64", R"({"snoozedUntil":9223372036854775808})", std::nullopt},
      {"array of eight", R"([true,"a",false,null,null,null,null,1])", std::nullopt},
      {"trailing text", R"({} x)", std::nullopt},
      {"two values", R"({}{})", std::nullopt},
      {"a number", "3", std::nullopt},
      {"not json", "autoCheck=false", std::nullopt},
      {"cut off", R"({"autoCheck":fal)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_prefs(c.text), c.expected) << c.name;
  }
}

TEST(PrefsFile, WrittenPrettyInKeyOrderWithoutFinalNewline) {
  // The text is compared whole, so the key order, the two-space indent, the nulls for unset fields
  // and the missing final line break are all fixed.
  EXPECT_EQ(prefs_file_text(Prefs{}),
            "{\n  \"autoCheck\": true,\n  \"appearance\": \"system\",\n  \"launchAtLogin\": false,\n"
            "  \"snoozedUntil\": null,\n  \"snoozedVersion\": null,\n  \"pendingVersion\": null,\n"
            "  \"lastChecked\": null\n}");
  Prefs p;
  p.lastChecked = -3;
  p.pendingVersion = "1.0.0-rc.1";
  // What is written must read back equal, including a negative time and a pre-release version.
  auto round = read_prefs(prefs_file_text(p));
  EXPECT_EQ(round, p);
}

TEST(PrefsFile, SavedByRenameLeavingNoTemporaryFile) {
  TempDir dir;
  // Neither a nor b exists yet, so saving has to create the folders as well.
  fs::path path = dir / "a/b/norv-updater.json";
  Prefs p;
  p.autoCheck = false;
  save_prefs(p, path);
  EXPECT_EQ(read_text(path), prefs_file_text(p));
  // A second save replaces the first whole.
  save_prefs(Prefs{}, path);
  EXPECT_EQ(read_text(path), prefs_file_text(Prefs{}));
  // A temporary file left beside the real one would make this count 2.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  // The folder made by the save is open to its owner alone: of the nine permission bits, exactly
  // the owner's three are set.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(PrefsFile, SaveFailureIsIgnored) {
  TempDir dir;
  // A plain file stands where the folder should be, so the save cannot succeed. It reports
  // nothing, and the test passes if nothing is thrown and the "x" survives.
  write_text(dir / "file", "x");
  save_prefs(Prefs{}, dir / "file/norv-updater.json");  // the parent is a file
  save_prefs(Prefs{}, fs::path());                      // no folder known
  EXPECT_EQ(read_text(dir / "file"), "x");
}

TEST(PrefsFile, LoadFallsBackToDefaults) {
  TempDir dir;
  EXPECT_EQ(load_prefs(dir / "missing.json"), Prefs{});
  // The default for autoCheck is true, so taking the last of the two values would show up as false
  // here.
  write_text(dir / "bad.json", R"({"autoCheck":true,"autoCheck":false})");
  EXPECT_EQ(load_prefs(dir / "bad.json"), Prefs{});
  fs::create_directories(dir / "folder.json");
  EXPECT_EQ(load_prefs(dir / "folder.json"), Prefs{});
}

// The path follows the per-user folders, never a shared temporary folder.
TEST(PrefsFile, PathIsPerUser) {
  TempDir dir;
  // A variable that was not set keeps an empty saved value, which tells the last loop to unset it
  // again instead of leaving an empty text behind.
  struct Env {
    const char* name;
    std::optional<std::string> saved;
  } vars[] = {{"XDG_CONFIG_HOME", {}}, {"HOME", {}}, {"LOCALAPPDATA", {}}, {"XDG_DATA_HOME", {}}};
  for (auto& v : vars) {
    if (const char* s = std::getenv(v.name)) v.saved = s;
  }
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  EXPECT_EQ(resolve_prefs_path("digital.norv.suite"), dir / "config/digital.norv.suite/norv-updater.json");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // With XDG_CONFIG_HOME and HOME both gone, LOCALAPPDATA decides the folder.
  setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
  EXPECT_EQ(resolve_prefs_path("digital.norv.suite"), dir / "local/digital.norv.suite/norv-updater.json");
  unsetenv("LOCALAPPDATA");
  unsetenv("XDG_DATA_HOME");
  // With all four variables gone, having no path at all is a valid answer. If there is one, it
  // must lie in a .config folder and outside the temporary folder.
  auto last = resolve_prefs_path("digital.norv.suite");
  if (last) {
    EXPECT_FALSE(last->string().starts_with(fs::temp_directory_path().string())) << *last;
    EXPECT_TRUE(last->string().ends_with(".config/digital.norv.suite/norv-updater.json")) << *last;
  }
  // The checks above are EXPECTs, which do not leave the test on failure, so this loop still runs
  // and later tests see the environment as it was.
  for (auto& v : vars) {
    if (v.saved) setenv(v.name, v.saved->c_str(), 1);
    else unsetenv(v.name);
  }
}

struct SetupCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  Prefs in_memory;                  // after set-up
};

TEST(SetupUpdater, LoadsClearsPendingAndRewritesTheFile) {
  // The running version is 0.11.7, and only a pending version equal to it is cleared; 0.11.6 and
  // 0.12.0 both stay. A file that cannot be read strictly gives plain defaults, so the "dark"
  // beside a null autoCheck is lost too.
  const SetupCase cases[] = {
      {"no file", std::nullopt, Prefs{}},
      {"pending is the running version", R"({"pendingVersion":"0.11.7","autoCheck":false})",
       with([](Prefs& p) { p.autoCheck = false; })},
      {"older pending stays", R"({"pendingVersion":"0.11.6"})", with([](Prefs& p) { p.pendingVersion = "0.11.6"; })},
      {"newer pending stays", R"({"pendingVersion":"0.12.0"})", with([](Prefs& p) { p.pendingVersion = "0.12.0"; })},
      {"unknown key dropped", R"({"appearance":"dark","extra":1})", with([](Prefs& p) { p.appearance = "dark"; })},
      {"duplicate gives defaults", R"({"autoCheck":false,"autoCheck":false})", Prefs{}},
      {"null autoCheck gives defaults", R"({"autoCheck":null,"appearance":"dark"})", Prefs{}},
      {"odd appearance kept", R"({"appearance":"sepia"})", with([](Prefs& p) { p.appearance = "sepia"; })},
      {"negative lastChecked kept", R"({"lastChecked":-100})", with([](Prefs& p) { p.lastChecked = -100; })},
  };
  for (const auto& c : cases) {
    // The fixture only lends its app and services here; the kit under test is the one found in the
    // slot afterwards.
    test::KitFixture f;
    fs::path path = f.dir / "roaming/digital.norv.suite/norv-updater.json";
    fs::create_directories(path.parent_path());
    if (c.file) write_text(path, *c.file);
    KitSlot slot;
    KitOptions options;
    options.app_menu = false;
    ASSERT_TRUE(setup_updater(slot, options, f.kit->app, f.kit->services, path)) << c.name;
    auto kit = slot.get();
    ASSERT_TRUE(kit) << c.name;
    EXPECT_EQ(prefs_snapshot(*kit), c.in_memory) << c.name;
    // The file is written back even if it was missing or unreadable, and the unknown key "extra"
    // is gone from it.
    EXPECT_EQ(read_text(path), prefs_file_text(c.in_memory)) << c.name;
    // False, and not empty, means that a kit is in place and no check is running.
    EXPECT_EQ(slot.checking(), false) << c.name;
  }
}

TEST(SetupUpdater, AppliesTheSavedAppearanceAndAddsTheMenu) {
  // The application takes the theme even when no window is open yet, so the
  // first window opens in it.
  struct Case {
    std::vector<std::string> open;
    std::vector<std::string> calls;
  } cases[] = {
      {{"main"}, {"default-theme dark", "theme main dark"}},
      {{}, {"default-theme dark"}},
  };
  for (const auto& c : cases) {
    test::KitFixture f;
    fs::path path = f.dir / "p/norv-updater.json";
    fs::create_directories(path.parent_path());
    write_text(path, R"({"appearance":"dark"})");
    f.host->windows = c.open;
    KitSlot slot;
    ASSERT_TRUE(setup_updater(slot, KitOptions{}, f.kit->app, f.kit->services, path));
    // The list is exact, so the order counts: the application's default theme comes first, then
    // each open window.
    EXPECT_EQ(f.host->calls_snapshot(), c.calls);
    ASSERT_EQ(f.host->menu.size(), 1u);
    EXPECT_EQ(f.host->menu[0].text, "Norv Suite");
  }
}

TEST(SetupUpdater, MenuErrorIsReturnedWithTheKitManagedAndNoLoop) {
  test::KitFixture f;
  f.host->menu_error = "no menu here";
  bool loop_started = false;
  f.kit->services.start_thread = [&](std::function<void()>) { loop_started = true; };
  fs::path path = f.dir / "p/norv-updater.json";
  fs::create_directories(path.parent_path());
  write_text(path, R"({"pendingVersion":"0.11.7"})");
  KitSlot slot;
  auto st = setup_updater(slot, KitOptions{}, f.kit->app, f.kit->services, path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no menu here");
  // The kit stays in the slot although set-up failed, so a caller that gets the error can still
  // reach it.
  EXPECT_TRUE(slot.get());
  EXPECT_FALSE(loop_started);
  EXPECT_EQ(read_text(path), prefs_file_text(Prefs{}));  // saved all the same
}

TEST(KitSlot, MissingKitReadsAsNoCheck) {
  KitSlot slot;
  EXPECT_EQ(slot.checking(), std::nullopt);
  auto kit = std::make_shared<Kit>();
  EXPECT_TRUE(slot.put(kit));
  // The slot keeps its first kit. Setting checking on that kit and seeing it through the slot
  // proves that the refused one did not replace it.
  EXPECT_FALSE(slot.put(std::make_shared<Kit>()));
  kit->checking = true;
  EXPECT_EQ(slot.checking(), true);
}

}  // namespace
}  // namespace norv::updater
