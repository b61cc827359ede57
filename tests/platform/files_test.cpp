/*
 * Exercises the platform layer against the real file system and real environment variables: atomic
 * replacement of a file, bounded reading, creation of private folders, lookup of per-user folders
 * and the autostart entry. The file tests work in a temporary folder of their own and check the
 * returned result as well as what is left on disk. The folder tests set or unset the variables a
 * lookup depends on and then compare the path it gives. The environment is shared by the whole
 * process, so a case must set up its variables before it asks.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>

#include "platform/autostart.hpp"
#include "platform/folders.hpp"
#include "support/temp_dir.hpp"

namespace norv::platform {
namespace {

// Directory iteration has no specified order, so the names are sorted to compare equal to a
// literal list. Subfolders are named but not entered.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir / "doc.json";
  test::write_text(target, "old old old old");
  ASSERT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(test::read_text(target), "new");
  // The first write leaves the temporary's name to the function, this one fixes it. The listing
  // below then covers both ways, since a leftover of either would show up as a second name.
  ASSERT_TRUE(write_file_atomic(target, "fixed", {.temp_name = "doc.json.tmp"}));
  EXPECT_EQ(test::read_text(target), "fixed");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
}

TEST(WriteFileAtomic, FailureKeepsTargetAndRemovesTemporary) {
  test::TempDir dir;
  // A folder in the target's place makes the final rename fail.
  std::filesystem::create_directories(dir / "doc.json" / "inside");
  // The temporary is already written when the rename fails, so cleaning up is the function's job:
  // the listing must show the folder alone, without doc.json.tmp.
  auto st = write_file_atomic(dir / "doc.json", "data", {.temp_name = "doc.json.tmp"});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.json"});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "doc.json" / "inside"));

  // The parent folder is not created on demand. ENOENT is 2, so here the whole message can be
  // compared, not just its marker.
  auto missing = write_file_atomic(dir / "no-such-folder" / "x", "data");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, DoesNotFollowALinkPlantedAtTheTemporaryName) {
  test::TempDir dir;
  auto victim = dir.write("victim", "keep");
  std::filesystem::create_symlink(victim, dir / "doc.json.tmp");
  // The link sits exactly where the temporary would be opened. Following it would put "data" into
  // the victim, so the write has to fail and leave the victim's text as it was.
  EXPECT_FALSE(write_file_atomic(dir / "doc.json", "data", {.temp_name = "doc.json.tmp"}));
  EXPECT_EQ(test::read_text(victim), "keep");
}

TEST(ReadFile, RefusesMoreThanTheBound) {
  test::TempDir dir;
  auto p = dir.write("f", std::string(10, 'x'));
  // The bound is inclusive: ten bytes pass with a bound of 10. With 9 the result is an error, not
  // the first nine bytes.
  EXPECT_EQ(read_file(p, 10).value(), std::string(10, 'x'));
  EXPECT_FALSE(read_file(p, 9));
}

TEST(CreatePrivateDirs, CreatesMissingFoldersPrivate) {
  test::TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be read, write and
  // enter for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(create_private_dirs(deep));  // existing is fine
  // An existing folder is accepted, but a regular file at the path is an error.
  auto file = dir.write("file", "x");
  EXPECT_FALSE(create_private_dirs(file));
}

TEST(Folders, LocalAppDataPrefersTheVariable) {
  ::setenv("LOCALAPPDATA", "/tmp/local-x", 1);
  EXPECT_EQ(local_app_data().value(), "/tmp/local-x");
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  // An empty LOCALAPPDATA falls through to XDG_DATA_HOME, which is used as it stands; only HOME
  // gets .local/share appended.
  EXPECT_EQ(local_app_data().value(), "/tmp/xdg-data");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(local_app_data().value(), "/home/someone/.local/share");
  ::unsetenv("LOCALAPPDATA");
}

// One rule for the data folder, the install root and the account: an empty
// LOCALAPPDATA counts as unset, never as the current folder.
TEST(Folders, AppDataDirFollowsTheOneRule) {
  struct Case {
    const char* what;
    const char* local;  // nullptr: unset
    const char* xdg;
    const char* home;
    std::filesystem::path expected;
  };
  // A value that is not UTF-8 does not fall through as an empty one does: the fourth case has a
  // valid XDG_DATA_HOME and HOME, yet ends at the "./" path that stands for no folder.
  const Case cases[] = {
      {"LOCALAPPDATA", "/tmp/somewhere", "/tmp/xdg", "/home/h", "/tmp/somewhere/digital.norv.suite"},
      {"empty LOCALAPPDATA", "", "/tmp/xdg", "/home/h", "/tmp/xdg/digital.norv.suite"},
      {"unset LOCALAPPDATA", nullptr, nullptr, "/home/h", "/home/h/.local/share/digital.norv.suite"},
      {"not UTF-8", "/tmp/\xff", "/tmp/xdg", "/home/h", "./digital.norv.suite"},
      {"XDG_DATA_HOME not UTF-8", nullptr, "/tmp/\xfe", "/home/h", "./digital.norv.suite"},
      {"no per-user folder at all", nullptr, nullptr, nullptr, "./digital.norv.suite"},
  };
  const char* saved_home = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable. Afterwards saved_home only tells whether HOME was set at all.
  std::string home_before = saved_home ? saved_home : "";
  // Null removes the variable and "" sets it to empty, two states the cases need to tell apart.
  auto put = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    put("LOCALAPPDATA", c.local);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(app_data_dir(), c.expected) << c.what;
    // Ties the two functions together: without a per-user folder, "." joined with the folder name
    // gives the same "./digital.norv.suite" as the table.
    EXPECT_EQ(app_data_dir(), local_app_data().value_or(".") / data_folder_name) << c.what;
    // No usable per-user folder is none, never the working folder.
    EXPECT_EQ(local_app_data().has_value(), c.expected != "./digital.norv.suite") << c.what;
  }
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  put("HOME", saved_home ? home_before.c_str() : nullptr);
}

// The cache, the autostart entry and the home follow the XDG variables,
// then HOME; a value that is not UTF-8 gives none.
TEST(Folders, CacheAutostartAndHomeFollowTheVariables) {
  struct Case {
    const char* what;
    const char* config;  // nullptr: unset
    const char* cache;
    const char* home;
    std::optional<std::filesystem::path> autostart, cache_dir, home_dir;
  };
  // The autostart path gets the entry's file name added, while the cache folder comes back without
  // any application folder. Empty variables give the same paths as unset ones.
  const Case cases[] = {
      {"variables", "/tmp/cfg", "/tmp/cch", "/home/h", "/tmp/cfg/autostart/digital.norv.suite.desktop", "/tmp/cch",
       "/home/h"},
      {"home only", nullptr, nullptr, "/home/h", "/home/h/.config/autostart/digital.norv.suite.desktop",
       "/home/h/.cache", "/home/h"},
      {"empty variables", "", "", "/home/h", "/home/h/.config/autostart/digital.norv.suite.desktop", "/home/h/.cache",
       "/home/h"},
      {"no home", nullptr, nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"home not UTF-8", nullptr, nullptr, "/home/\xff", std::nullopt, std::nullopt, std::nullopt},
  };
  auto put = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  const char* saved_home = std::getenv("HOME");
  std::string home_before = saved_home ? saved_home : "";
  for (const auto& c : cases) {
    put("XDG_CONFIG_HOME", c.config);
    put("XDG_CACHE_HOME", c.cache);
    put("HOME", c.home);
    EXPECT_EQ(autostart_entry_path("digital.norv.suite"), c.autostart) << c.what;
    EXPECT_EQ(cache_home(), c.cache_dir) << c.what;
    EXPECT_EQ(home_folder(), c.home_dir) << c.what;
  }
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  put("HOME", saved_home ? home_before.c_str() : nullptr);
}

TEST(Autostart, TheEntryQuotesTheProgramAndRefusesWhatCannotBeWritten) {
  struct Case {
    std::filesystem::path program;
    // None means that the program path must be refused.
    std::optional<std::string> exec;
  };
  // Two escapes are stacked. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, then the string rule doubles each backslash: a quote ends up behind two
  // backslashes, and one backslash becomes four. A percent sign is doubled because it would
  // otherwise start a field code.
  const Case cases[] = {
      {"/usr/bin/norv-suite", R"(Exec="/usr/bin/norv-suite" --background)"},
      {"/opt/Norv Suite/norv-suite", R"(Exec="/opt/Norv Suite/norv-suite" --background)"},
      {"/a/\"q\"/$x/`y`/100%/n", R"(Exec="/a/\\"q\\"/\\$x/\\`y\\`/100%%/n" --background)"},
      {"/back\\slash/p", R"(Exec="/back\\\\slash/p" --background)"},
      {"relative/norv-suite", std::nullopt},
      {"/new\nline/p", std::nullopt},
      {"/not\xffutf8/p", std::nullopt},
  };
  for (const auto& c : cases) {
    auto text = autostart_entry_text("Norv Suite", c.program, "digital.norv.suite");
    ASSERT_EQ(text.has_value(), c.exec.has_value()) << c.program;
    if (!text) continue;
    // The newlines on both sides make this match a whole line, so nothing may precede or follow
    // the expected Exec text.
    EXPECT_NE(text->find("\n" + *c.exec + "\n"), std::string::npos) << *text;
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\nName=Norv Suite\n")) << *text;
  }

  test::TempDir dir;
  // The test does not create config/autostart itself, so switching the entry on has to create the
  // folders.
  const auto entry = dir / "config/autostart/digital.norv.suite.desktop";
  EXPECT_FALSE(autostart_entry_exists(entry));
  ASSERT_TRUE(set_autostart_entry(entry, true, "Norv Suite", "/usr/bin/norv-suite", "digital.norv.suite"));
  EXPECT_TRUE(autostart_entry_exists(entry));
  // Switching off needs no program, so an empty path is accepted here although a path that is not
  // absolute is refused when switching on.
  ASSERT_TRUE(set_autostart_entry(entry, false, "Norv Suite", {}, "digital.norv.suite"));
  EXPECT_FALSE(autostart_entry_exists(entry));
  EXPECT_TRUE(set_autostart_entry(entry, false, "Norv Suite", {}, "digital.norv.suite"));  // already off
  EXPECT_FALSE(set_autostart_entry(entry, true, "Norv Suite", "relative", "digital.norv.suite"));
  EXPECT_FALSE(autostart_entry_exists(entry));
}

}  // namespace
}  // namespace norv::platform
