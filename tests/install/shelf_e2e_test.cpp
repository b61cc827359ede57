// "--scan" by the real binary: catalogue from a file, feeds from a TLS
// server on 127.0.0.1, apps from markers in the install root and a scan root.
#include <gtest/gtest.h>

#include "base/json_read.hpp"
#include "support/fake_server.hpp"
#include "platform/process.hpp"
#include "support/run_binary.hpp"

namespace norv::install {
namespace {


// Keeps the keys in the order the parser holds them, because the tests compare key order as well
// as names.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& k : object.keys) keys.emplace_back(k.text);
  return keys;
}

// Throws when the member is missing, which fails the running test with the key's name instead of
// following a null pointer. Where a member is meant to be absent, the tests call get() themselves
// and expect nullptr.
const JsonValue& at(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.get(key);
  if (m == nullptr) throw std::runtime_error("no member " + std::string(key));
  return *m;
}

// Turns JSON null into the word "null" so that the expected table can hold plain strings. A real
// string "null" would look the same.
std::string text_or_null(const JsonValue& v) { return v.is_null() ? "null" : std::string(v.text); }

TEST(ScanVerb, PrintsTheShelfWithLiveFeedsInDeclaredKeyOrder) {
  // The binary has to accept the test server's certificate; where that can't be arranged the test
  // is skipped, not failed.
  if (auto why = norv::test::test_ca_trust_unavailable()) GTEST_SKIP() << *why;
  norv::test::BinaryRunner runner;
  const norv::test::TempDir& home = runner.home();
  norv::test::FakeServer feeds;
  // The two good feeds differ in shape: this one nests its version under "release" and its targets
  // under "delivery", the next keeps "version" and "platforms" at the top level.
  feeds.serve("/vossik/library.json", R"({"release":{"version":"1.5.0","build":"1500","channel":"stable"},
    "delivery":{"targets":{"windows-x86_64":{"url":"https://127.0.0.1:1/Vossik.zip","kind":"zip","size":10}}}})");
  feeds.serve("/brenic/latest.json", R"({"version":"2.0.1","build":"2011",
    "platforms":{"windows-x86_64":{"url":"https://127.0.0.1:1/NorvBrenic_x64-setup.exe"}}})");
  // The failing feed shows that one bad answer doesn't stop the scan and that the catalogue's own
  // version is used in its place.
  feeds.serve("/kemto/library.json", "gone", "text/plain", 404);
  feeds.start();
  const std::string o = feeds.origin();
  // Each entry leads to a different status: vossik has a newer version in its feed, brenic is up
  // to date, kemto's feed fails, cindral has a macOS target alone and weblet runs in the browser.
  // Brenic names its feed under "update", the others under "feed". The server's origin is joined
  // into the text at run time.
  home.write("catalog.json", R"({"schema":1,"entries":[
    {"id":"vossik","name":"Vossik","kind":"app","mode":"download","feed":{"type":"library","url":")" + o +
                                 R"(/vossik/library.json"},
     "release":{"version":"1.4.2"},
     "targets":[{"platform":"windows-x86_64","kind":"zip","url":"https://127.0.0.1:1/old.zip"}]},
    {"id":"brenic","name":"Norv Brenic","kind":"app","mode":"download",
     "update":{"channel":"self","handoff":"open","feed":"latest","slug":"brenic","feed_url":")" +
                                 o + R"(/brenic/latest.json"},
     "targets":[{"platform":"windows-x86_64","kind":"nsis","url":"https://127.0.0.1:1/b.exe"}]},
    {"id":"kemto","name":"Kemto","kind":"app","mode":"download","feed":{"url":")" + o + R"(/kemto/library.json"},
     "release":{"version":"0.9.7"},
     "targets":[{"platform":"windows-x86_64","kind":"nsis","url":"https://127.0.0.1:1/k.exe","size":null}]},
    {"id":"cindral","name":"Cindral","kind":"app","mode":"download","soon":false,
     "targets":[{"platform":"darwin-aarch64","kind":"dmg","url":"https://127.0.0.1:1/c.dmg"}]},
    {"id":"weblet","name":"Weblet","kind":"app","mode":"web","url":"/play/weblet/",
     "save_data":[{"label":"Saves","path":"%APPDATA%/Weblet","kind":"folder"}]}
  ]})");
  // Each app is a folder with a program and a marker file. The marker is written in both accepted
  // forms: a list of id, name, version and program here, an object with named members for brenic
  // below.
  home.write("apps/Vossik/Vossik.exe", "MZ");
  home.write("apps/Vossik/.norv-library.json", R"(["vossik","Vossik","1.4.2","Vossik.exe"])");
  home.write("more/Brenic/NorvBrenic.exe", "MZ");
  home.write("more/Brenic/.norv-library.json", R"({"slug":"brenic","name":"Norv Brenic","version":"2.0.1",
    "exe":"NorvBrenic.exe"})");
  // Brenic's marker states no build and its receipt has null as the third item, yet the row must
  // come out as plainly installed, with build_unverified false.
  home.write("local/digital.norv.suite/install-receipts.json", R"({"brenic":["2.0.1","2011",null]})");

  runner.unset("NORV_LIBRARY_NO_LIVE");
  if (auto why = runner.trust_test_ca()) GTEST_SKIP() << *why;
  // Only the scan roots variable leads to the "more" folder, so finding brenic proves that empty
  // items and spaces around the semicolons are tolerated.
  runner.env("NORV_LIBRARY_CATALOG", (home / "catalog.json").string())
      .env("NORV_LIBRARY_SCAN_ROOTS", " ; " + (home / "more").string() + " ;");
  auto r = runner.run({"--scan"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("}\n"));

  auto doc = parse_json(r.out);
  ASSERT_TRUE(doc) << doc.error();
  // The whole list is compared, so adding, dropping or moving a member in the report fails here.
  EXPECT_EQ(keys_of(*doc), (std::vector<std::string>{"catalog", "source", "note", "statuses", "installed_count", "live",
                                                     "live_count", "untracked"}));
  const JsonValue& catalog = at(*doc, "catalog");
  // The catalogue file has neither "release_history" nor "generated_at"; both are written all the
  // same.
  EXPECT_EQ(keys_of(catalog), (std::vector<std::string>{"release_history", "schema", "generated_at", "entries"}));
  EXPECT_TRUE(at(catalog, "generated_at").is_null());
  const auto& entries = at(catalog, "entries").items;
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(keys_of(entries[0]),
            (std::vector<std::string>{"id", "name", "kind", "order", "blurb", "engine", "repo", "mode", "url",
                                      "how_to_run_today", "release", "badge", "targets", "save_data", "feed",
                                      "bundle_ids", "update"}));
  EXPECT_EQ(at(at(entries[0], "release"), "version").text, "1.5.0");  // merged from the feed
  // Absent values are written in two ways. "update" is there even when unset, as null for weblet,
  // while "feed" and "soon" are left out unless the catalogue gave them. Cindral's explicit false
  // for "soon" therefore survives.
  EXPECT_EQ(at(entries[1], "update").kind, JsonKind::object);
  EXPECT_EQ(entries[1].get("feed"), nullptr);
  EXPECT_TRUE(at(entries[4], "update").is_null());
  EXPECT_EQ(at(entries[3], "soon").kind, JsonKind::boolean);
  EXPECT_EQ(entries[0].get("soon"), nullptr);
  EXPECT_TRUE(at(at(entries[2], "targets").items[0], "size").is_null());
  // The catalogue gives no "exclude" for this folder, and the report fills in a list.
  EXPECT_TRUE(at(at(entries[4], "save_data").items[0], "exclude").is_array());

  // A catalogue named through the environment variable is reported as "cache".
  EXPECT_EQ(at(*doc, "source").text, "cache");
  const auto& rows = at(*doc, "statuses").items;
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(keys_of(rows[0]),
            (std::vector<std::string>{"id", "status", "installed_version", "installed_build", "installed_path",
                                      "matched_by", "update_channel", "latest_version", "latest_build", "channel",
                                      "version_source", "build_unverified"}));
  // Here "channel" is compared with the row's "update_channel", "latest" with "latest_version" and
  // "source" with "version_source". The row's own "channel" member is not checked by this table.
  struct Want {
    std::string id, status, installed_version, installed_path, channel, latest, source;
    bool unverified;
  };
  // Vossik has 1.4.2 against 1.5.0 from its feed, hence the update. Kemto keeps 0.9.7 from the
  // catalogue because its feed answered 404. Cindral has no release and no feed, so nothing is
  // known about its latest version.
  const Want want[] = {
      {"vossik", "update-available", "1.4.2", (home / "apps/Vossik/Vossik.exe").string(), "library", "1.5.0", "live",
       false},
      {"brenic", "installed", "2.0.1", (home / "more/Brenic/NorvBrenic.exe").string(), "self", "2.0.1", "live", false},
      {"kemto", "not-installed", "null", "null", "library", "0.9.7", "catalog", false},
      {"cindral", "no-build", "null", "null", "library", "null", "null", false},
      {"weblet", "web", "null", "null", "null", "null", "null", false},
  };
  // Rows follow catalogue order and are paired with the table by position. The size check above
  // keeps the index inside the table, so a new entry needs a new row in both.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(at(rows[i], "id").text, want[i].id);
    EXPECT_EQ(at(rows[i], "status").text, want[i].status) << want[i].id;
    EXPECT_EQ(text_or_null(at(rows[i], "installed_version")), want[i].installed_version) << want[i].id;
    EXPECT_EQ(text_or_null(at(rows[i], "installed_path")), want[i].installed_path) << want[i].id;
    EXPECT_EQ(text_or_null(at(rows[i], "update_channel")), want[i].channel) << want[i].id;
    EXPECT_EQ(text_or_null(at(rows[i], "latest_version")), want[i].latest) << want[i].id;
    EXPECT_EQ(text_or_null(at(rows[i], "version_source")), want[i].source) << want[i].id;
    EXPECT_EQ(at(rows[i], "build_unverified").boolean, want[i].unverified) << want[i].id;
  }
  EXPECT_EQ(text_or_null(at(rows[0], "matched_by")), "bundle-name");
  EXPECT_EQ(at(*doc, "installed_count").uint, 2u);

  const JsonValue& live = at(*doc, "live");
  // These keys are sorted by id, unlike the rows. Cindral is listed although it names no feed;
  // weblet, a web entry, is not.
  EXPECT_EQ(keys_of(live), (std::vector<std::string>{"brenic", "cindral", "kemto", "vossik"}));
  EXPECT_EQ(keys_of(at(live, "kemto")), (std::vector<std::string>{"source", "feed_url", "feed_type", "error"}));
  EXPECT_EQ(at(at(live, "kemto"), "source").text, "catalog");
  EXPECT_TRUE(at(at(live, "kemto"), "error").is_string());
  EXPECT_TRUE(at(at(live, "vossik"), "error").is_null());
  // Vossik and brenic answered. Kemto has a record too, but its source is "catalog", so it doesn't
  // count.
  EXPECT_EQ(at(*doc, "live_count").uint, 2u);
  EXPECT_TRUE(at(*doc, "untracked").is_array());
  // Both installed apps belong to catalogue entries, so none is left over.
  EXPECT_TRUE(at(*doc, "untracked").items.empty());
}

TEST(ScanVerb, AnOverrideThatCannotBeUsedFailsTheScan) {
  norv::test::BinaryRunner runner;
  // This file is never created. A catalogue that was asked for by name and can't be read ends the
  // scan, with no fallback to the built-in one, and standard output stays empty so that a caller
  // can't take half a report for a result.
  runner.env("NORV_LIBRARY_CATALOG", (runner.home() / "missing.json").string());
  auto r = runner.run({"--scan"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("scan failed: NORV_LIBRARY_CATALOG=")) << r.err;
}

TEST(ScanVerb, OfflineTheBuiltInSnapshotIsShown) {
  norv::test::BinaryRunner runner;
  // Even with this variable removed, no feed is expected to answer, as the live count at the end
  // shows.
  runner.unset("NORV_LIBRARY_NO_LIVE");
  auto r = runner.run({"--scan"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = parse_json(r.out);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(at(*doc, "source").text, "embedded");
  EXPECT_FALSE(at(at(*doc, "catalog"), "entries").items.empty());
  // Compared with the entry count, not a fixed number, so the built-in catalogue can grow without
  // changing this test.
  EXPECT_EQ(at(*doc, "statuses").items.size(), at(at(*doc, "catalog"), "entries").items.size());
  EXPECT_EQ(at(*doc, "live_count").uint, 0u);
}

}  // namespace
}  // namespace norv::install
