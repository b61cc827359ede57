/*
 * Checks the built-in catalogue and the changes amend_catalog makes to a parsed one. Small JSON
 * documents go through parse_catalog and then amend_catalog, and the tests look at which entries
 * and history records remain and how their fields were rewritten. The rules build on each other:
 * entries are filtered, placeholders stripped and some web apps replaced by community editions,
 * and the history has to match the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/load.hpp"

namespace norv::catalog {
namespace {

// A parse error is reported as a test failure, and the helper then goes on with an empty catalogue
// instead of dereferencing a missing value.
Catalog amended(const std::string& text) {
  auto c = parse_catalog(text);
  EXPECT_TRUE(c) << c.error();
  Catalog out = c ? *c : Catalog{};
  amend_catalog(out);
  return out;
}

std::vector<std::string> ids(const Catalog& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries) out.push_back(e.id);
  return out;
}

std::vector<std::string> history_ids(const Catalog& c) {
  std::vector<std::string> out;
  for (const auto& r : c.release_history) out.push_back(r.id);
  return out;
}

// Guards the data compiled into the program, on which other tests here rely: four of the ten
// history records belong to "norv-suite", and three of the six apps are web apps. Ids are compared
// exactly, so a capital letter or a trailing space makes a hidden id count as listed.
TEST(BuiltInData, SnapshotAndHiddenIdsHaveTheirShape) {
  auto snap = parse_catalog(catalog_snapshot_text());
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->schema, 1);
  EXPECT_EQ(snap->suite, "norv-suite");
  EXPECT_TRUE(snap->generated_at);
  ASSERT_EQ(snap->release_history.size(), 10u);
  EXPECT_EQ(std::count_if(snap->release_history.begin(), snap->release_history.end(),
                          [](const ReleaseRecord& r) { return r.id == "norv-suite"; }),
            4);
  ASSERT_EQ(snap->entries.size(), 6u);
  int web = 0, download = 0;
  for (const Entry& e : snap->entries) {
    EXPECT_EQ(e.kind, "app");
    EXPECT_EQ(e.soon, false);
    EXPECT_TRUE(is_listed(e.id)) << e.id;
    web += e.mode == "web";
    download += e.mode == "download";
  }
  EXPECT_EQ(web, 3);
  EXPECT_EQ(download, 3);

  for (const char* hidden : {"norv-suite", "lumeth", "norv-design-lab"}) EXPECT_FALSE(is_listed(hidden)) << hidden;
  for (const char* shown : {"", "Norv-suite", "norv-suite ", "dravi"}) EXPECT_TRUE(is_listed(shown)) << shown;
}

// The kind "game" is matched with its case, so entry a goes and b, of kind "Game", stays.
// "norv-suite" goes because its id is hidden.
TEST(Amend, FilterSoonAndHistoryRules) {
  Catalog c = amended(
      "{\"entries\": [{\"id\": \"a\", \"kind\": \"game\"}, {\"id\": \"b\", \"kind\": \"Game\"},"
      " {\"id\": \"norv-suite\", \"kind\": \"app\"}, {\"id\": \"vossik\", \"kind\": \"app\", \"mode\": \"download\"},"
      " {\"id\": \"later\", \"kind\": \"app\", \"soon\": true, \"mode\": \"download\", \"url\": \"u\", \"links\": [],"
      "  \"targets\": [{\"platform\": \"windows-x86_64\"}], \"update\": {\"slug\": \"x\"}, \"release\": {}, \"blurb\": \"kept\"}]}");
  EXPECT_EQ(ids(c), (std::vector<std::string>{"b", "vossik", "later"}));
  // An empty history is filled from the built-in copy, then pruned to the
  // listed apps that are available.
  EXPECT_EQ(history_ids(c),
            (std::vector<std::string>{"norv-suite", "norv-suite", "norv-suite", "norv-suite", "vossik", "vossik"}));
  // An entry marked soon becomes a placeholder: its mode is forced to "manual" and whatever could
  // start a download or update is cleared. The targets become an empty list rather than an absent
  // one, and descriptive text such as the blurb survives.
  const Entry& later = c.entries[2];
  EXPECT_EQ(later.mode, "manual");
  EXPECT_FALSE(later.url || later.release || later.update || later.links || later.feed || later.bundle_ids);
  ASSERT_TRUE(later.targets);
  EXPECT_TRUE(later.targets->empty());
  EXPECT_EQ(later.blurb, "kept");

  // A history that the document brings itself is pruned but not topped up from the built-in copy.
  // "later" goes because it is only announced and "gone" because it has no entry, while
  // "norv-suite" stays although it is never a listed entry.
  Catalog own_history = amended(
      "{\"release_history\": [{\"id\": \"later\"}, {\"id\": \"gone\"}, {\"id\": \"b\"}, {\"id\": \"norv-suite\"}],"
      " \"entries\": [{\"id\": \"b\", \"soon\": false}, {\"id\": \"later\", \"soon\": true}]}");
  EXPECT_EQ(history_ids(own_history), (std::vector<std::string>{"b", "norv-suite"}));
  EXPECT_EQ(own_history.entries[0].soon, false);
}

// Only an available entry of kind "app" is merged with its community edition. The history of the
// replaced app is dropped as well, since its records describe the other edition: "dravi" is still
// listed, yet its record is gone.
TEST(Amend, CommunityEditionsReplaceWebEntries) {
  Catalog c = amended(
      "{\"release_history\": [{\"id\": \"dravi\"}, {\"id\": \"tavro\"}, {\"id\": \"norv-suite\"}],"
      " \"entries\": ["
      "{\"id\": \"dravi\", \"kind\": \"app\", \"mode\": \"web\", \"url\": \"https://dravi.example\", \"order\": 7,"
      " \"links\": [{\"label\": \"Guide\", \"url\": \"g\"}], \"features\": [\"f\"], \"badge\": {}, \"made_with\": \"m\"},"
      "{\"id\": \"tavro\", \"kind\": \"app\", \"soon\": true},"
      "{\"id\": \"quillary\", \"kind\": \"tool\", \"mode\": \"web\"},"
      "{\"id\": \"quorvane\", \"kind\": \"game\"}]}");
  EXPECT_EQ(ids(c), (std::vector<std::string>{"dravi", "tavro", "quillary"}));
  EXPECT_EQ(history_ids(c), (std::vector<std::string>{"norv-suite"}));

  // The merge keeps the order, made_with and existing links of the web entry, but takes name,
  // mode, texts, release and targets from the community edition. Features and badge are cleared
  // rather than carried over.
  const Entry& d = c.entries[0];
  EXPECT_EQ(d.name, "Dravi Community");
  EXPECT_EQ(d.mode, "download");
  EXPECT_FALSE(d.url);
  EXPECT_EQ(d.order, 7);
  EXPECT_EQ(d.made_with, "m");
  EXPECT_FALSE(d.features || d.badge || d.feed || d.bundle_ids || d.controls || d.how_to_run_today);
  ASSERT_TRUE(d.repo);
  EXPECT_EQ(d.blurb, d.tagline);
  EXPECT_EQ(*d.about, *d.blurb + " Local entries are separate from the online workspace. This Windows installer is unsigned.");
  EXPECT_EQ(d.update, (UpdateInfo{"library", "", "community", "dravi", std::nullopt}));
  EXPECT_EQ(d.release, (Release{"0.1.0", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_EQ(d.targets->size(), 1u);
  EXPECT_TRUE(is_windows_target(d.targets->at(0)));
  // Links are added after those already there. The web address, no longer the entry's url, lives
  // on as "Open in browser", and the source link comes last.
  ASSERT_EQ(d.links->size(), 3u);
  EXPECT_EQ(d.links->at(0).dump(), "{\"label\":\"Guide\",\"url\":\"g\"}");
  EXPECT_EQ(d.links->at(1).dump(), "{\"label\":\"Open in browser\",\"url\":\"https://dravi.example\"}");
  EXPECT_EQ(d.links->at(2).dump(), "{\"label\":\"Community source (MIT)\",\"url\":\"" + *d.repo + "\"}");

  EXPECT_EQ(c.entries[1].mode, "manual");  // soon: a placeholder, not merged
  EXPECT_EQ(c.entries[2].mode, "web");     // not of kind "app"
}

// Before amending, three of these six entries are web apps, so finding "download" on all of them
// shows that each one was replaced. The ten history records all outlast the pruning.
TEST(Amend, BuiltInCopyLoadsAsCommunityAndDownloadEntries) {
  Catalog c = amended(std::string(catalog_snapshot_text()));
  ASSERT_EQ(c.entries.size(), 6u);
  for (const Entry& e : c.entries) EXPECT_EQ(e.mode, "download") << e.id;
  EXPECT_EQ(c.release_history.size(), 10u);
}

}  // namespace
}  // namespace norv::catalog
