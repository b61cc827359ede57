/*
 * Checks how a catalogue, a list of installed apps and the install receipts become the shelf
 * report, with all three built in memory. The early tests pin the rules one at a time: comparing
 * versions and builds, reading receipts, and matching an entry to an app. ShelfFrom then runs them
 * together, one entry for each outcome, and the last tests pin the JSON text. The small builders
 * below fill in only what a rule needs, so a test sets the remaining fields itself.
 */
#include "install/shelf.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace norv::install {
namespace {

using catalog::Entry;
using catalog::Target;

// Takes the name before the identifier because most cases need no identifier, while the struct
// wants path, identifier, name, version. A build can't be passed; a test that needs one sets it
// afterwards.
InstalledApp app(std::string path, std::optional<std::string> name, std::optional<std::string> version = std::nullopt,
                 std::optional<std::string> id = std::nullopt) {
  return {std::move(path), std::move(id), std::move(name), std::move(version), std::nullopt};
}

// Has no targets and no release, so an entry left like this and not installed ends up as
// "no-build".
Entry entry(std::string id, std::string name, std::string mode = "download") {
  Entry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.kind = "app";
  e.mode = std::move(mode);
  return e;
}

// A target that counts as a build for this platform. One test removes its address to show that it
// then no longer counts.
Target windows_zip() {
  Target t;
  t.platform = "windows-x86_64";
  t.kind = "zip";
  t.url = "https://storage.norv.digital/x.zip";
  return t;
}

TEST(VersionNewer, ComparesPartByPart) {
  struct Case {
    const char *a, *b;
    bool a_newer, b_newer;
  };
  // Parts compare as numbers when both are numbers, so 10 beats 9 and "02" equals "2"; missing
  // parts count as zero. One small "v" in front is dropped, a capital one is not. Otherwise text
  // order decides: an empty part sorts below "0", which makes "1..2" older than "1.0.2", and
  // "beta" sorts above it. A plus sign separates parts too, so "+5" is below "+10".
  const Case cases[] = {
      {"1.10", "1.9", true, false},       {"1.2", "v1.2", false, false},     {"1.2", "1.2.0", false, false},
      {"1.02", "1.2", false, false},      {"1.2.0-beta", "1.2.0", true, false}, {"V1.2", "1.2", true, false},
      {"1..2", "1.0.2", false, true},     {"vv2", "1", true, false},         {"1.2+5", "1.2+10", false, true},
      {"18446744073709551616", "9", false, true},  // too big for a number: "1…" < "9" as bytes
      {" 1.2", "1.2", false, true},       {"1.2.", "1.2", false, true},
  };
  for (const auto& c : cases) {
    // Both directions are checked because equal versions must give false twice; a single call
    // can't tell equal from older.
    EXPECT_EQ(version_newer(c.a, c.b), c.a_newer) << c.a << " vs " << c.b;
    EXPECT_EQ(version_newer(c.b, c.a), c.b_newer) << c.b << " vs " << c.a;
  }
}

TEST(ParseBuildNumber, DigitsUpToOneBillion) {
  // Spaces around the digits are accepted, a sign or a space between them is not. One billion is
  // the last accepted value. Zero is a real build number, distinct from having none.
  const std::pair<std::optional<std::string>, std::optional<uint64_t>> cases[] = {
      {" 42 ", 42},          {"1000000000", 1000000000}, {"1000000001", std::nullopt}, {"+42", std::nullopt},
      {"4 2", std::nullopt}, {"", std::nullopt},         {std::nullopt, std::nullopt}, {"0", 0},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_build_number(text), want) << text.value_or("<none>");
}

TEST(UpdateAvailable, VersionsThenBuildsThenTheReceipt) {
  // A receipt holds the version and build that were installed, then the build the app reported
  // afterwards. This one says that build 120 shows itself as 119, so a 119 on disk is no reason to
  // offer 120 again. The second receipt says 118 and explains nothing here.
  const InstallReceipt explains{"1.2", "120", "119"};
  const InstallReceipt other{"1.2", "120", "118"};
  struct Case {
    const char* latest;
    std::optional<std::string> latest_build;
    const char* installed;
    std::optional<std::string> installed_build;
    const InstallReceipt* receipt;
    Availability want;
  };
  // The wanted pair is "update available", then "build unverified". Versions decide first: 1.3
  // beats 1.2 although its build is 1 against 999, and an older latest version is never offered,
  // whatever its build. Builds count only between equal versions, "1.2" and "1.2.0" included, and
  // only when both can be read as numbers. A receipt is asked last, to explain a lower installed
  // build.
  const Case cases[] = {
      {"1.3", "1", "1.2", "999", nullptr, {true, false}},
      {"1.3", std::nullopt, "1.2", std::nullopt, &explains, {true, false}},
      {"1.2", "500", "1.3", "1", nullptr, {false, false}},
      {"1.2", "120", "1.2", "119", nullptr, {true, false}},
      {"1.2", "120", "1.2", "119", &explains, {false, true}},
      {"1.2", "120", "1.2", "119", &other, {true, false}},
      {"1.2", "120", "1.2.0", "119", &explains, {false, true}},
      {"1.2", "119", "1.2", "120", nullptr, {false, false}},
      {"1.2", "120", "1.2", std::nullopt, nullptr, {false, false}},
      {"1.2", "abc", "1.2", "119", nullptr, {false, false}},
      {"1.2", " 120", "1.2", "119", &explains, {true, false}},  // receipts compare texts untrimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update_available(c.latest, c.latest_build, c.installed, c.installed_build, c.receipt), c.want)
        << c.latest << "/" << c.latest_build.value_or("-") << " over " << c.installed << "/"
        << c.installed_build.value_or("-");
  }
}

TEST(InstallReceipts, ReadsBothFormsAndAnyErrorGivesNone) {
  // A receipt is an object or a list of one to three texts in the order version, build, installed
  // build. Unknown members such as "extra" are skipped. The second "a" replaces the first one
  // entirely, so the build "2" is gone from the result.
  auto r = parse_install_receipts(
      R"({"a":{"version":"1","build":"2","installed_build":null,"extra":1},"b":["3"],"c":["4","5","6"],"a":{"version":"9"}})");
  // Has to come before the lookups, because operator[] on a map adds an empty record for a missing
  // key.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r["a"], (InstallReceipt{"9", std::nullopt, std::nullopt}));
  EXPECT_EQ(r["b"], (InstallReceipt{"3", std::nullopt, std::nullopt}));
  EXPECT_EQ(r["c"], (InstallReceipt{"4", "5", "6"}));
  // One bad receipt discards the whole file, not just its own row. The version is required and
  // must be a string, four items are too many, and a member repeated inside a receipt is an error
  // even though a repeated id is not.
  for (const char* bad : {R"([])", R"({"a":{"build":"2"}})", R"({"a":{"version":"1","version":"2"}})",
                          R"({"a":{"version":1}})", R"({"a":{"version":"1"}} x)", R"({"a":["1","2","3","4"]})",
                          R"({"a":{"version":"1"},)", ""}) {
    EXPECT_TRUE(parse_install_receipts(bad).empty()) << bad;
  }
  test::TempDir dir;
  // A folder without the file gives no receipts and no error.
  EXPECT_TRUE(load_install_receipts(dir.path()).empty());
  dir.write("install-receipts.json", R"({"z":{"version":"2"}})");
  EXPECT_EQ(load_install_receipts(dir.path()).size(), 1u);
}

TEST(BundleIdTable, HasOneReverseDomainIdentifierPerRow) {
  auto table = bundle_id_table();
  // The row count is fixed on purpose of comparison, so adding a row to the table means changing
  // it here too.
  EXPECT_EQ(table.size(), 25u);
  for (const auto& [slug, ids] : table) {
    ASSERT_EQ(ids.size(), 1u) << slug;
    // Two dots mean at least three parts, as in digital.norv.tool.
    EXPECT_GE(std::count(ids[0].begin(), ids[0].end(), '.'), 2) << slug;
  }
  EXPECT_TRUE(parse_id_table("{not json").empty());
  // Extra names by entry id. The matching cases below rely on this single row.
  EXPECT_EQ(name_table(), (IdTable{{"cindral", {"Cindral"}}}));
}

TEST(MatchInstalled, ByIdentifierThenByNameOrFileStem) {
  Entry tool = entry("tool", " Tool ");
  tool.bundle_ids = std::vector<std::string>{" Digital.Norv.TOOL "};
  const IdTable table{{"tool", {"digital.norv.tool", "com.other.tool"}}};
  // The first app matches through the table alone, since neither its name nor its file is "Tool".
  // It wins over the second app, which has the right name, because identifiers are tried before
  // names.
  const std::vector<InstalledApp> apps = {
      app("/a/Other.exe", "Other", "1", "com.other.tool"),
      app("/b/Tool.exe", "TOOL", "2"),
      app("/c/x.exe", "Something", "3", "DIGITAL.NORV.TOOL"),
  };
  auto m = match_installed(tool, apps, table);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->app.path, "/a/Other.exe");  // the first app carrying any wanted identifier
  EXPECT_EQ(m->matched_by, "bundle-id");

  struct Case {
    const char* what;
    Entry e;
    std::vector<InstalledApp> apps;
    std::optional<std::string> path;
  };
  Entry soon = entry("tool", "Tool");
  soon.soon = true;
  // Its own name matches none of the apps it is tried on, so a match can come only from the extra
  // name "Cindral".
  Entry cindral = entry("cindral", "Something Else");
  Entry nameless = entry("nameless", "  ");
  Entry two_names = entry("cindral", "Cindral Pro");
  // None of these apps has an identifier, so names and file stems decide. An entry's own name is
  // tried on all apps before its extra name: "Cindral Pro" finds the second app although the first
  // would fit "Cindral". For a single name, list order decides, and a stem counts as much as a
  // name. A blank wanted name must not match an app whose name is blank.
  const Case cases[] = {
      {"name trimmed and lower-cased", entry("tool", " tool "), {app("/x/Main.exe", "Tool")}, "/x/Main.exe"},
      {"file stem when the name differs", entry("tool", "Tool"), {app("/x/TOOL.exe", "Another")}, "/x/TOOL.exe"},
      {"stem of a path without extension", entry("tool", "Tool"), {app("/x/tool", std::nullopt)}, "/x/tool"},
      {"no match", entry("tool", "Tool"), {app("/x/Other.exe", "Other")}, std::nullopt},
      {"soon never matches", soon, {app("/x/Tool.exe", "Tool")}, std::nullopt},
      {"cindral needs its app path", cindral, {app("/x/Cindral.exe", "Cindral")}, std::nullopt},
      {"cindral by its extra name", cindral, {app("/Apps/CINDRAL.APP", "Cindral")}, "/Apps/CINDRAL.APP"},
      {"blank name and no row", nameless, {app("/x/.exe", "")}, std::nullopt},
      {"the first app by name or stem, whichever it has", entry("tool", "Tool"),
       {app("/x/Tool.exe", "Other"), app("/y/Main.exe", "Tool")}, "/x/Tool.exe"},
      {"first name tried on every app first", two_names,
       {app("/x/Cindral.app", "Cindral"), app("/y/Cindral.app", "Cindral Pro")}, "/y/Cindral.app"},
  };
  for (const auto& c : cases) {
    auto got = match_installed(c.e, c.apps, table);
    if (!c.path) {
      EXPECT_EQ(got.has_value(), false) << c.what;
      // With no match wanted there is no app to look at, so the checks below are passed over.
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->app.path, *c.path) << c.what;
    EXPECT_EQ(got->matched_by, "bundle-name") << c.what;
  }
  // An identifier anywhere in the scan wins over an earlier app's name.
  auto by_id = match_installed(tool, {app("/a/Tool.exe", "Tool"), app("/b/z.exe", "Z", "1", "digital.norv.tool")}, table);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->app.path, "/b/z.exe");
  EXPECT_EQ(by_id->matched_by, "bundle-id");
  EXPECT_TRUE(match_path_allowed("tool", "/x/anything.exe"));
  // For cindral the path itself must end in Cindral.app, in upper or lower case; a program inside
  // that folder is refused. The path rule doesn't hold back "tool".
  EXPECT_FALSE(match_path_allowed("cindral", "/x/Cindral.app/Cindral.exe"));
}

// Starts with no feed results; a test adds them by entry id. The source and note are set so that a
// test can see them carried over into the report.
catalog::LiveCatalog live_of(std::vector<Entry> entries) {
  catalog::LiveCatalog live;
  live.catalog.schema = 1;
  live.catalog.entries = std::move(entries);
  live.source = catalog::CatalogSource::cache;
  live.note = "a note";
  return live;
}

TEST(ShelfFrom, DecidesEachStatus) {
  Entry web = entry("web", "Web", "web");
  Entry fresh = entry("fresh", "Fresh");
  fresh.release = catalog::Release{.version = "2.0", .build = "20", .channel = "test"};
  fresh.targets = std::vector<Target>{windows_zip()};
  fresh.update = catalog::UpdateInfo{"self", "open", "latest", "fresh", std::nullopt};
  // Has no targets, yet it is installed and older than the release, so it must be shown as having
  // an update and not as having no build.
  Entry stale = entry("stale", "Stale");
  stale.release = catalog::Release{.version = "2.0"};
  Entry same = entry("same", "Same");
  same.release = catalog::Release{.version = "1.0", .build = "120"};
  Entry noversion = entry("noversion", "No Version");
  noversion.release = catalog::Release{.version = "9.0"};
  Entry mac_only = entry("maconly", "Mac Only");
  Target mac;
  mac.platform = "darwin-aarch64";
  mac.kind = "dmg";
  mac.url = "https://x/y.dmg";
  // One target is for another platform and the other has no address, so together they still give
  // nothing to install.
  Target no_url = windows_zip();
  no_url.url.reset();
  mac_only.targets = std::vector<Target>{mac, no_url};
  Entry manual = entry("manual", "Manual", "manual");

  auto live = live_of({web, fresh, stale, same, noversion, mac_only, manual});
  live.live["fresh"] = {"live", "https://feed/fresh", catalog::FeedKind::latest, std::nullopt};
  // The feed failed and the catalogue's release is used. The row must say so in version_source,
  // and the live count must leave it out.
  live.live["stale"] = {"catalog", "https://feed/stale", catalog::FeedKind::library, "offline"};
  std::vector<InstalledApp> apps = {
      app("/i/Stale.exe", "Stale", "1.0"),
      app("/i/Same.exe", "Same", "1.0"),
      app("/i/No Version.exe", "No Version"),
  };
  apps[1].build = "119";
  // Same version, build 119 on disk against 120 in the release: the receipt explains the gap, so
  // the row is "installed" with build_unverified set.
  std::map<std::string, InstallReceipt> receipts = {{"same", {"1.0", "120", "119"}}};
  auto shelf = shelf_from(live, apps, receipts, {});

  std::map<std::string, AppStatus> rows;
  // Looked up by id for readable checks; the order of the rows is checked apart from this, on the
  // first one.
  for (const auto& r : shelf.statuses) rows[r.id] = r;
  ASSERT_EQ(shelf.statuses.size(), 7u);
  EXPECT_EQ(shelf.statuses[0].id, "web");
  EXPECT_EQ(rows["web"].status, AppState::web);
  EXPECT_EQ(rows["web"].update_channel, std::nullopt);
  EXPECT_EQ(rows["fresh"],
            (AppStatus{"fresh", AppState::not_installed, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "self",
                       "2.0", "20", "test", "live", false}));
  EXPECT_EQ(rows["stale"].status, AppState::update_available);
  EXPECT_EQ(rows["stale"].version_source, "catalog");
  EXPECT_EQ(rows["stale"].update_channel, "library");
  EXPECT_EQ(rows["stale"].installed_path, "/i/Stale.exe");
  EXPECT_EQ(rows["stale"].matched_by, "bundle-name");
  EXPECT_EQ(rows["same"].status, AppState::installed);
  EXPECT_TRUE(rows["same"].build_unverified);
  EXPECT_EQ(rows["same"].installed_build, "119");
  EXPECT_EQ(rows["noversion"].status, AppState::installed);
  EXPECT_EQ(rows["maconly"].status, AppState::no_build);
  EXPECT_EQ(rows["maconly"].update_channel, "library");
  EXPECT_EQ(rows["manual"].status, AppState::no_build);
  // Stale, same and noversion. An app with an update waiting still counts as installed.
  EXPECT_EQ(shelf.installed_count, 3u);
  EXPECT_EQ(shelf.live_count, 1u);
  EXPECT_EQ(shelf.source, catalog::CatalogSource::cache);
  EXPECT_EQ(shelf.note, "a note");
  EXPECT_TRUE(shelf.untracked.empty());
}

TEST(ShelfReportJson, KeysInOrderWithEmptyMapsAndLists) {
  Entry e = entry("x", "X");
  auto shelf = shelf_from(live_of({e}), {}, {}, {});
  shelf.note.reset();
  const std::string text = write_shelf_report(shelf);
  // Only the start and end of the text are pinned, so the members in the middle of an entry can
  // change without touching this test. Unset values appear as null, an empty map as {} and an
  // empty list as [].
  EXPECT_TRUE(text.starts_with(R"({"catalog":{"release_history":[],"schema":1,"generated_at":null,"entries":[{"id":"x",)"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"(}]},"source":"cache","note":null,"statuses":[{"id":"x","status":"no-build","installed_version":null,)"
      R"("installed_build":null,"installed_path":null,"matched_by":null,"update_channel":"library",)"
      R"("latest_version":null,"latest_build":null,"channel":null,"version_source":null,"build_unverified":false}],)"
      R"("installed_count":0,"live":{},"live_count":0,"untracked":[]})"))
      << text;
}

// The report written piece by piece, dropping its entries as it goes, is
// the whole tree's pretty text, on a report with the awkward cases.
TEST(ShelfReportJson, WritingInPiecesGivesTheWholeTreesText) {
  // Holds what two writers could easily render differently: numbers at and past the 64-bit limits,
  // fractions and exponents, negative zero, escaped characters, nulls in lists and empty
  // containers at several depths. The entries run b, a, c, so their order differs from the sorted
  // feed results.
  auto read = catalog::parse_catalog(
      R"({"suite": "norv-suite", "schema": 9223372036854775807, "release_history": [{"id": "norv-suite", "build": 1.5}],)"
      R"( "entries": [{"id": "b", "name": "B \u00e9\u2014\ud83d\ude42 \"q\" \\ \/ \u0007", "mode": "download",)"
      R"( "release": {"version": "2.0", "build": 18446744073709551616},)"
      R"( "targets": [{"platform": "windows-x86_64", "kind": "zip", "url": "u", "size": 18446744073709551615}],)"
      R"( "art": {"z": [1.5e-7, 1e300, -0.0, 0.1, -12], "a": {"deep": [[{"x": null}]], "empty": {}, "list": []}},)"
      R"( "links": [null, {"url": "u", "label": "l"}], "whats_new": [], "features": [], "goes_well_with": ["a"]},)"
      R"( {"id": "a", "name": "A", "mode": "web", "links": [], "save_data": []}, {"id": "c", "name": "C", "kind": "app"}]})");
  ASSERT_TRUE(read) << read.error();
  catalog::LiveCatalog live;
  live.catalog = std::move(*read);
  live.source = catalog::CatalogSource::network;
  // Mixes accented text, a control character and a lone \xff, which is never valid UTF-8, so that
  // both writers must treat such bytes alike.
  live.note = "caf\xc3\xa9 \xe2\x80\x94 \x1b[1m bad \xff";
  live.live["b"] = {"catalog", "https://feed/b?x=\"1\"", catalog::FeedKind::latest, "offline \xc2\x9b"};
  live.live["a"] = {"live", "https://feed/a", catalog::FeedKind::library, std::nullopt};
  // The name is the decoded form of entry b's escaped name. The two must match, or no row would
  // have its installed fields filled in; the count below makes sure of it.
  std::vector<InstalledApp> apps = {app("/i/B \xc3\xa9.exe", "B \xc3\xa9\xe2\x80\x94\xf0\x9f\x99\x82 \"q\" \\ / \x07", "1.0")};
  auto shelf = shelf_from(std::move(live), apps, {}, {});
  // Set by hand after the scan result, so that rows with missing fields and an empty path are
  // written too.
  shelf.untracked = {{"u1", "U \xe2\x80\x94", std::nullopt, "7", "/x/\xff.exe"}, {"u2", std::nullopt, "1", std::nullopt, ""}};
  ASSERT_EQ(shelf.installed_count, 1u);
  const std::string want = pretty_json(to_ordered_json(shelf));
  for (size_t piece : {size_t{1}, size_t{1} << 20}) {
    // Writing uses up the report it is given, so each round works on its own copy.
    ShelfReport copy = shelf;
    std::string got;
    PrettyJsonWriter out([&](std::string_view p) {
      got += p;
      return true;
    }, piece);
    write_shelf_report(std::move(copy), out);
    // Comes before the comparison because the writer may still hold text until it is told to
    // finish.
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(got, want) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace norv::install
