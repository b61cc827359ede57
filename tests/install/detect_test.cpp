/*
 * Checks how installed apps are found: by marker files in app folders, by uninstall records, and
 * by a scan that merges the two. Each test builds its own tree in a temporary folder, with a few
 * bytes standing for each executable, and compares the resulting paths as text. The merge keeps
 * the first app found for a path, taking the install root, then the extra roots, then the
 * register, so the order of the sources matters.
 */
#include "install/detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "install/marker.hpp"
#include "support/temp_dir.hpp"
#include "support/uninstall_list.hpp"

namespace norv::install {
namespace {

namespace fs = std::filesystem;
using platform::UninstallRecord;

// An app folder with an executable and a marker naming it.
void make_app(const test::TempDir& dir, const std::string& folder, const std::string& marker,
              const std::string& exe = "App.exe") {
  // An empty exe name writes the marker alone, for folders whose executable is absent or lies
  // elsewhere.
  if (!exe.empty()) dir.write(folder + "/" + exe, "MZ");
  dir.write(folder + "/.norv-library.json", marker);
}

// The version is pasted in as raw JSON, so callers pass either a quoted string or null. Name and
// exe go between quotes without escaping and must hold no quotes or backslashes.
std::string object_marker(const std::string& name, const std::string& version, const std::string& exe = "App.exe") {
  return R"({"slug":"x","name":")" + name + R"(","version":)" + version + R"(,"exe":")" + exe + R"("})";
}

TEST(ReadMarkers, KeepsMarkedFoldersWhoseExecutableExists) {
  test::TempDir dir;
  make_app(dir, "root/Obj", object_marker("Obj", "\"1.0\""));
  // A marker may also be an array, with the name at index 1, the version at 2 and the executable
  // at 3, which may lie in a subfolder.
  make_app(dir, "root/Arr", R"(["x","Arr",null,"bin/Arr.exe"])", "bin/Arr.exe");
  make_app(dir, "root/NoExe", object_marker("NoExe", "null"), "");
  // The trailing comma makes this invalid JSON. The executable does exist, so the marker alone is
  // the reason to drop the folder.
  make_app(dir, "root/Broken", R"({"slug":"x","name":"B","exe":"App.exe",})");
  dir.write("root/loose-file", "not a folder");
  make_app(dir, "elsewhere/Linked", object_marker("Linked", "null"));
  // A linked folder counts as an app, and its path is reported through the link, not through the
  // target.
  fs::create_directory_symlink(dir / "elsewhere/Linked", dir / "root/Linked");
  auto abs = dir.write("abs/Abs.exe", "MZ");
  // An absolute executable path is used as it stands instead of being joined to the marker's
  // folder.
  make_app(dir, "root/Abs", object_marker("Abs", "\"3\"", abs.string()), "");

  auto apps = read_markers(dir / "root");
  // Keyed by name because a directory listing comes in no fixed order.
  std::map<std::string, InstalledApp> by_name;
  for (const auto& a : apps) by_name[*a.name] = a;
  // Obj, Arr, Linked and Abs remain. NoExe, Broken and the loose file are passed over without
  // failing the scan.
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_EQ(by_name["Obj"], (InstalledApp{(dir / "root/Obj/App.exe").string(), std::nullopt, "Obj", "1.0", std::nullopt}));
  EXPECT_EQ(by_name["Arr"].path, (dir / "root/Arr/bin/Arr.exe").string());
  EXPECT_EQ(by_name["Arr"].version, std::nullopt);
  EXPECT_EQ(by_name["Linked"].path, (dir / "root/Linked/App.exe").string());
  EXPECT_EQ(by_name["Abs"].path, abs.string());
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(read_markers(dir / "no-such-root").empty());
}

TEST(ReadMarkers, TheInstallRoadsOwnFoldersAreNoApps) {
  test::TempDir dir;
  // What a kill leaves: a previous copy half deleted, a staging folder, each still marked.
  for (const char* folder : {"root/Tool.old-norv", "root/Tool 2.old-norv", "root/.staging"}) {
    // Marker and executable are both complete here, so nothing but the folder's name can rule it
    // out.
    make_app(dir, folder, object_marker("Tool", "\"0.9\""));
  }
  make_app(dir, "root/Tool", object_marker("Tool", "\"1.0\""));
  make_app(dir, "root/old-norv", object_marker("Plain", "null"));  // a name, not an extension
  auto apps = read_markers(dir / "root");
  std::vector<std::string> paths;
  for (const auto& a : apps) paths.push_back(a.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(dir / "root/Tool/App.exe").string(),
                                             (dir / "root/old-norv/App.exe").string()}));
}

TEST(ScanRoots, SplitsAtSemicolonsAndTrims) {
  // The four semicolons make five pieces, of which three are blank and dropped. Only the ends are
  // trimmed, so the space inside "/b two" stays.
  EXPECT_EQ(split_scan_roots(";  /a/one ; ;\t/b two  ;"), (std::vector<fs::path>{"/a/one", "/b two"}));
  EXPECT_TRUE(split_scan_roots(" ; ").empty());
}

TEST(IsHelperExe, NamesUninstallersCrashReportersAndConsoles) {
  // The names come without their extension, and letter case does not matter.
  for (const char* yes : {"unins000", "Uninstall", "UNINSTALLER", "UnityCrashHandler64", "crashpad_handler",
                          "my_crash_handler", "DXSETUP", "vc_redist.x64", "Game_Console", "tool.console"}) {
    EXPECT_TRUE(is_helper_exe(yes)) << yes;
  }
  // Near misses: "console" counts only as an ending after an underscore or a dot, and "crash"
  // alone is not enough.
  for (const char* no : {"Game", "vc_redist.x86", "console", "consoletool", "reinstall", "crash"}) {
    EXPECT_FALSE(is_helper_exe(no)) << no;
  }
}

TEST(RegistryRecords, FilterIconAndLocationRules) {
  test::TempDir dir;
  const std::string root = (dir / "Games").string();
  const std::string tool = dir.write("Tool/Tool.exe", "MZ").string();
  // The folder holds an uninstaller, an icon file and two programs, one of them named like the
  // record. The path that comes back therefore tells which rule chose it.
  dir.write("Tool/unins000.exe", "MZ");
  dir.write("Tool/tool.ico", "ico");
  const std::string by_name = dir.write("Tool/Norv Tool.exe", "MZ").string();
  const std::string under_root = dir.write("Games/Sub/Sub App.exe", "MZ").string();
  const std::string beside_root = dir.write("Games extra/Side.exe", "MZ").string();
  const std::string loc = (dir / "Tool").string();

  struct Case {
    const char* what;
    UninstallRecord r;
    std::optional<std::string> path;
    std::optional<std::string> version = std::nullopt;
  };
  // The arguments are in another order than the record's fields, which run name, version,
  // publisher, location, icon.
  auto rec = [](std::optional<std::string> name, std::optional<std::string> publisher, std::optional<std::string> icon,
                std::optional<std::string> location, std::optional<std::string> version = std::nullopt) {
    return UninstallRecord{name, version, publisher, location, icon};
  };
  // An icon may end in a comma and an index, which is cut off only if it is a signed 32-bit
  // number. 2147483648 is one too large, so ",2147483648" stays in the path, no such file exists,
  // and the location is searched for a program named like the record. Without a location, as in
  // the "abc" case, nothing is found.
  const Case cases[] = {
      {"quoted icon with index 0", rec("Norv Tool", "Norv", "\"" + tool + "\",0", std::nullopt), tool},
      {"negative index", rec("Norv Tool", "Norv", tool + ",-101", std::nullopt), tool},
      {"index beyond 32 bits keeps the ending", rec("Norv Tool", "Norv", tool + ",2147483648", loc), by_name},
      {"lone plus keeps the ending", rec("Norv Tool", "Norv", tool + ",+", loc), by_name},
      {"letters keep the ending", rec("Norv Tool", "Norv", tool + ",abc", std::nullopt), std::nullopt},
      {"icon file falls back", rec("Norv Tool", "Norv", loc + "/tool.ico", "\"" + loc + "\""), by_name},
      {"uninstaller falls back", rec("Norv Tool", "Norv", loc + "/unins000.exe", loc), by_name},
      {"missing icon file falls back", rec("Norv Tool", "Norv", loc + "/Gone.exe", loc), by_name},
      {"publisher in capitals", rec("Norv Tool", "NORV DIGITAL LTD", tool, std::nullopt), tool},
      {"other publisher", rec("Norv Tool", "Someone", tool, std::nullopt), std::nullopt},
      {"no publisher, location under the root", rec("Sub App", std::nullopt, std::nullopt, root + "/Sub"), under_root},
      {"location merely starting with the root text", rec("Side", "Else", std::nullopt, root + " extra"), beside_root},
      {"location elsewhere", rec("Norv Tool", "Else", tool, loc), std::nullopt},
      {"blank name", rec("   ", "Norv", tool, std::nullopt), std::nullopt},
      {"no name", rec(std::nullopt, "Norv", tool, std::nullopt), std::nullopt},
      {"neither icon nor location", rec("Norv Tool", "Norv", std::nullopt, std::nullopt), std::nullopt},
      {"version of spaces", rec("Norv Tool", "Norv", tool, std::nullopt, "   "), tool, std::nullopt},
      {"version with spaces kept", rec("  Norv Tool ", "Norv", tool, std::nullopt, " 1.2 "), tool, " 1.2 "},
  };
  for (const auto& c : cases) {
    auto app = app_from_record(c.r, root);
    if (!c.path) {
      EXPECT_EQ(app, std::nullopt) << c.what;
      continue;
    }
    ASSERT_TRUE(app) << c.what;
    EXPECT_EQ(app->path, *c.path) << c.what;
    EXPECT_EQ(app->version, c.version) << c.what;
    // An uninstall record carries neither an id nor a build, so both stay unset.
    EXPECT_EQ(app->id, std::nullopt);
    EXPECT_EQ(app->build, std::nullopt);
  }
  auto trimmed = app_from_record(rec("  Norv Tool ", "Norv", tool, std::nullopt), root);
  ASSERT_TRUE(trimmed);
  // The name loses its outer spaces, whereas the version " 1.2 " above keeps them and becomes
  // unset only when blank.
  EXPECT_EQ(trimmed->name, "Norv Tool");
  // An empty root text matches no location.
  EXPECT_EQ(app_from_record(rec("Side", "Else", std::nullopt, root + " extra"), ""), std::nullopt);
}

TEST(ScanInstalled, OrdersSourcesRemovesDuplicatesAndSortsByBytes) {
  test::TempDir dir;
  make_app(dir, "apps/Tool", object_marker("Tool", "\"1\""));
  make_app(dir, "one/Beta", R"(["b","Beta","2","App.exe"])");
  // The same path but for letter case, from a later source: dropped.
  make_app(dir, "APPS/Tool", object_marker("Tool Again", "\"9\""));
  make_app(dir, "two/Gamma", object_marker("Gamma", "null"));
  const auto reg_path = dir.write("reg/Reg.exe", "MZ").string();
  test::ListUninstallSource registry({
      {"Reg", std::nullopt, "Norv", std::nullopt, reg_path},
      {"Not Ours", std::nullopt, "Other", std::nullopt, reg_path},
  });

  // The install root is read first and the extra roots in the order given. The missing root in
  // between must not stop the ones after it.
  auto apps = scan_installed_in(dir / "apps", {dir / "one", dir / "no-such", dir / "APPS", dir / "two"}, registry);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& a : apps) got.emplace_back(a.path, *a.name);
  const std::string d = dir.path().string();
  // Sorted by path, not by source or name: apps, one, reg, two. That puts the register's app
  // before one found in a root.
  const std::vector<std::pair<std::string, std::string>> want = {
      {d + "/apps/Tool/App.exe", "Tool"},
      {d + "/one/Beta/App.exe", "Beta"},
      {d + "/reg/Reg.exe", "Reg"},
      {d + "/two/Gamma/App.exe", "Gamma"},
  };
  EXPECT_EQ(got, want);
}

TEST(ScanInstalled, MarkerWinsOverTheRegisterForTheSameExecutable) {
  test::TempDir dir;
  make_app(dir, "root/Tool", object_marker("Tool", "\"1.0\""));
  // The record's icon is the very executable the marker names, which makes the two duplicates.
  test::ListUninstallSource registry({
      {"Tool From Register", "2.0", "Norv", std::nullopt, (dir / "root/Tool/App.exe").string()},
  });
  auto apps = scan_installed_in(dir / "root", {}, registry);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].name, "Tool");
  // The marker's entry wins whole, so the record's newer-looking "2.0" is not merged into it.
  EXPECT_EQ(apps[0].version, "1.0");
}

TEST(ScanInstalled, SortsUpperCaseBeforeLowerCase) {
  test::TempDir dir;
  make_app(dir, "root/apple", object_marker("apple", "null"));
  make_app(dir, "root/Banana", object_marker("Banana", "null"));
  platform::SystemUninstallSource none;
  auto apps = scan_installed_in(dir / "root", {}, none);
  ASSERT_EQ(apps.size(), 2u);
  // Paths compare by byte, and "B" is 0x42 while "a" is 0x61.
  EXPECT_EQ(apps[0].name, "Banana");
  EXPECT_EQ(apps[1].name, "apple");
}

}  // namespace
}  // namespace norv::install
