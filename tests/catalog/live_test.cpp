/*
 * Checks how release feeds are planned, parsed and merged into a catalogue. The first tests call
 * plan_feed and parse_release_feed directly on small documents. The later ones run
 * live_catalog_load against local servers: it loads the catalogue, fetches the feed of each
 * download entry and records a status under the entry's id. A feed that fails costs only its own
 * entry the live release, which then keeps the one from the catalogue; only a failure to load the
 * catalogue itself fails the call.
 */
#include "catalog/live.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fixture.hpp"
#include "support/nginx_server.hpp"

namespace norv::catalog {
namespace {

using namespace std::chrono_literals;
using norv::test::FakeServer;
using norv::test::TempDir;
using test::sources_for;

// Wraps one entry in a minimal catalogue so that it passes through the real parser. amend_catalog
// is not called, so the fields stay as the test wrote them.
Entry entry_of(const std::string& json) {
  auto c = parse_catalog("{\"entries\": [" + json + "]}");
  EXPECT_TRUE(c) << c.error();
  return c ? c->entries.at(0) : Entry{};
}

const std::string prefix = "https://storage.test/o/desktop-releases%2F";

// Each case pairs an entry with the plan expected for it, or with none when there is nothing to
// fetch. The mode is compared with its case, so "Download" gives no plan, and neither does an
// entry on the community feed.
TEST(PlanFeed, KindSlugAndAddress) {
  struct Case {
    std::string entry;
    std::optional<FeedPlan> plan;
  };
  const std::string mac_gz = "\"targets\": [{\"platform\": \"darwin-x86_64\", \"kind\": \"tar.gz\", \"url\": \"u\"}]";
  // The feed type is trimmed and its case ignored. An unknown type such as "zip" falls through to
  // update.feed, and without that a macOS tar.gz target selects the latest form. Slug and address
  // behave differently: a blank feed.slug leads to the id and not to update.slug, and a plain http
  // feed.url leads to the built address and not to update.feed_url. An update.slug is used as
  // written, leading space included.
  const Case cases[] = {
      {"{\"id\": \"a\", \"mode\": \"Download\"}", std::nullopt},
      {"{\"id\": \"a\", \"mode\": \"web\"}", std::nullopt},
      {"{\"id\": \"a\", \"mode\": \"download\", \"update\": {\"feed\": \"community\"}}", std::nullopt},
      {"{\"id\": \"a\", \"mode\": \"download\"}", FeedPlan{0, "a", prefix + "a%2Flibrary.json?alt=media", FeedKind::library}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"feed\": {\"type\": \"  LATEST \"}}",
       FeedPlan{0, "a", prefix + "a%2Flatest.json?alt=media", FeedKind::latest}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"feed\": {\"type\": \"zip\"}, \"update\": {\"feed\": \"plain\"}, " + mac_gz + "}",
       FeedPlan{0, "a", prefix + "a%2Flibrary.json?alt=media", FeedKind::library}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"feed\": {\"type\": \"zip\"}, " + mac_gz + "}",
       FeedPlan{0, "a", prefix + "a%2Flatest.json?alt=media", FeedKind::latest}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"feed\": {\"slug\": \"  \"}, \"update\": {\"slug\": \"app-x\"}}",
       FeedPlan{0, "a", prefix + "a%2Flibrary.json?alt=media", FeedKind::library}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"update\": {\"slug\": \" app-x\"}}",
       FeedPlan{0, " app-x", prefix + " app-x%2Flibrary.json?alt=media", FeedKind::library}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"feed\": {\"url\": \"http://feeds.test/a.json\"}, "
       "\"update\": {\"feed_url\": \"https://feeds.test/b.json\"}}",
       FeedPlan{0, "a", prefix + "a%2Flibrary.json?alt=media", FeedKind::library}},
      {"{\"id\": \"a\", \"mode\": \"download\", \"update\": {\"feed_url\": \"https://feeds.test/b.json\"}}",
       FeedPlan{0, "a", "https://feeds.test/b.json", FeedKind::library}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_feed(0, entry_of(c.entry), prefix), c.plan) << c.entry;
}

// "plain" is another word for the library kind. The asset kind comes from the end of the file
// name, ignoring case, and needs the dot: a file called just "exe" has none, and neither has
// "x.gz", since only the full "tar.gz" is known.
TEST(FeedWords, KindsTextsAndAssetKinds) {
  EXPECT_EQ(parse_feed_kind("plain"), FeedKind::library);
  EXPECT_EQ(parse_feed_kind(" Library\t"), FeedKind::library);
  EXPECT_EQ(parse_feed_kind("latest"), FeedKind::latest);
  EXPECT_EQ(parse_feed_kind("zip"), std::nullopt);
  EXPECT_EQ(feed_kind_text(FeedKind::latest), "latest");
  const std::pair<std::optional<std::string>, std::optional<std::string>> kinds[] = {
      {"App.TAR.GZ", "tar.gz"}, {"x.dmg", "dmg"}, {"x.exe", "exe"}, {"x.AppImage", "appimage"},
      {"x.deb", "deb"},        {"exe", std::nullopt}, {"x.gz", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [file, kind] : kinds) EXPECT_EQ(asset_kind_from_file(file), kind) << file.value_or("-");
}

// Stands for what the catalogue already knows about the Windows build, so the parser tests can
// tell values carried over from it apart from values read from the feed.
std::vector<Target> catalog_targets() {
  Target win;
  win.platform = "windows-x86_64";
  win.label = "Windows x64";
  win.signing_label = "Signed";
  win.note = "n";
  win.kind = "nsis";
  win.url = "https://dl.test/app.exe";
  win.size = 10;
  win.sha256 = "aa";
  return {win};
}

// Covers loosely typed input: the number 2 becomes the version "2", texts are trimmed, a blank
// date counts as absent and a negative size is dropped.
TEST(ParseReleaseFeed, LatestForm) {
  auto r = parse_release_feed(FeedKind::latest,
                              "{\"version\": 2, \"notes\": \"  n  \", \"pub_date\": \"  \", \"platforms\": {"
                              "\"windows-x86_64\": {\"url\": \"https://x/o/desktop-releases%2Fapp%2F1.2.0%2FApp%20Setup.EXE?alt=media\","
                              " \"sha256\": \" bb \", \"size\": 5},"
                              "\"linux-x86_64\": {\"url\": \"https://x/a.AppImage\"},"
                              "\"darwin-x86_64\": {\"url\": \"https://x/mac/\", \"size\": -1},"
                              "\"darwin-aarch64\": {\"sha256\": \"no url\"}}}",
                              catalog_targets());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "2");
  EXPECT_EQ(r->notes, "n");
  EXPECT_FALSE(r->pub_date);
  // Two of the four platforms remain, sorted by name: darwin-aarch64 has no url, and linux-x86_64
  // is left out even though it has one.
  ASSERT_EQ(r->targets.size(), 2u);
  // The url ends in a slash, so there is no file name, and without a file name no kind can be
  // derived either.
  const Target& mac = r->targets[0];
  EXPECT_EQ(mac.platform, "darwin-x86_64");
  EXPECT_FALSE(mac.file);
  EXPECT_FALSE(mac.kind);
  EXPECT_FALSE(mac.size);
  // The file name is the part after the last encoded slash, with %20 decoded and its case kept,
  // while the kind taken from it is in lower case. The label and note are not in the feed; they
  // come from the catalogue target of the same platform.
  const Target& win = r->targets[1];
  EXPECT_EQ(win.file, "App Setup.EXE");
  EXPECT_EQ(win.kind, "exe");
  EXPECT_EQ(win.sha256, "bb");
  EXPECT_EQ(win.size, 5u);
  EXPECT_EQ(win.label, "Windows x64");
  EXPECT_EQ(win.note, "n");
}

// An encoded slash separates folders just as a plain one does, and only the last part is the file
// name. An encoded percent sign is left as it is, so "%252F.exe" does not turn into "%2F.exe" and
// from there into a path.
TEST(ParseReleaseFeed, FileNamesAreDecodedInOnePass) {
  struct Case {
    std::string url_path;
    std::optional<std::string> file;
  };
  // About four million characters each, one without a slash and one made of 1,398,101 encoded
  // slashes. Decoding that started over after every slash would take time growing with the square
  // of the length and stall the test.
  const std::string many(4 << 20, 'x');
  std::string slashes;
  for (int i = 0; i < (4 << 20) / 3; ++i) slashes += "%2F";
  const Case cases[] = {
      {"a%2Fb%2FApp%20Setup.exe", "App Setup.exe"},
      {"%2%2FF.exe", "F.exe"},  // a "%2" without its F stays text
      {"dir%2F", std::nullopt},
      {"%252F.exe", "%252F.exe"},
      {"x%2F%2520y.exe", "%2520y.exe"},
      {slashes + "Big%20App.exe", "Big App.exe"},
      {slashes, std::nullopt},
      {many + ".exe", many + ".exe"},
  };
  for (const auto& c : cases) {
    auto r = parse_release_feed(FeedKind::latest,
                                "{\"version\": \"1\", \"platforms\": {\"windows-x86_64\": {\"url\": \"https://x/o/" +
                                    c.url_path + "?alt=media\"}}}",
                                catalog_targets());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->targets.size(), 1u);
    // The message shows only the first 40 characters, because a failure on a long case would
    // otherwise print megabytes.
    EXPECT_EQ(r->targets[0].file, c.file) << c.url_path.substr(0, 40);
  }
}

// Unlike the latest form, this one keeps targets without a url. One whose value is a mere string
// still appears, with the labels of the catalogue and nothing else. Sorting goes by byte value,
// which puts the capitalised "Alpha" first.
TEST(ParseReleaseFeed, LibraryForm) {
  auto r = parse_release_feed(FeedKind::library,
                              "{\"release\": {\"version\": \"1.1\", \"build\": 7}, \"delivery\": {\"targets\": {"
                              "\"windows-x86_64\": \"just a string\","
                              "\"zeta\": {\"url\": \"u\", \"url\": \"v\", \"file\": \"z.ZIP\"},"
                              "\"Alpha\": {\"kind\": \"dmg\"}}}}",
                              catalog_targets());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "1.1");
  EXPECT_EQ(r->build, "7");
  ASSERT_EQ(r->targets.size(), 3u);
  EXPECT_EQ(r->targets[0].platform, "Alpha");
  const Target& win = r->targets[1];
  EXPECT_EQ(win.platform, "windows-x86_64");
  EXPECT_EQ(win.label, "Windows x64");
  EXPECT_EQ(win.signing_label, "Signed");
  EXPECT_FALSE(win.url || win.size || win.sha256 || win.kind);
  EXPECT_EQ(r->targets[2].url, "v");  // the last of repeated keys
  EXPECT_EQ(r->targets[2].kind, "zip");

  // Size and checksum are carried over from the catalogue only if the url is the same, since they
  // describe one particular file. Attached to new.exe, the old checksum "aa" would make a correct
  // download look damaged.
  auto same_url = parse_release_feed(
      FeedKind::library, "{\"release\": {\"version\": \"1\"}, \"delivery\": {\"targets\": {\"windows-x86_64\": {\"url\": \"https://dl.test/app.exe\"}}}}",
      catalog_targets());
  ASSERT_TRUE(same_url);
  EXPECT_EQ(same_url->targets[0].size, 10u);
  EXPECT_EQ(same_url->targets[0].sha256, "aa");
  auto other_url = parse_release_feed(
      FeedKind::library, "{\"release\": {\"version\": \"1\"}, \"delivery\": {\"targets\": {\"windows-x86_64\": {\"url\": \"https://dl.test/new.exe\"}}}}",
      catalog_targets());
  ASSERT_TRUE(other_url);
  EXPECT_FALSE(other_url->targets[0].size || other_url->targets[0].sha256);
}

// The texts are compared whole, so rewording one breaks the test. In "{} x" the stray character is
// the fourth, hence column 4. A library feed needs its version inside release, so one at the top
// level does not help, and true is not turned into text the way a number is.
TEST(ParseReleaseFeed, Failures) {
  const std::tuple<FeedKind, std::string, std::string> cases[] = {
      {FeedKind::library, "<html>", "feed is not JSON: expected value at line 1 column 1"},
      {FeedKind::library, "{} x", "feed is not JSON: trailing characters at line 1 column 4"},
      {FeedKind::latest, "{\"version\": \"  \"}", "latest.json has no version"},
      {FeedKind::latest, "[1]", "latest.json has no version"},
      {FeedKind::library, "{\"version\": \"1\"}", "library.json has no release"},
      {FeedKind::library, "{\"release\": null}", "library.json has no release.version"},
      {FeedKind::library, "{\"release\": {\"version\": true}}", "library.json has no release.version"},
  };
  for (const auto& [kind, body, error] : cases) {
    auto r = parse_release_feed(kind, body, {});
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), error);
  }
}

// A catalogue served by the fake server, whose entries' feeds point back at it.
std::string feed_url(const FakeServer& s, const std::string& name) { return s.url("/feeds/" + name); }

// The catalogue side of each load test: release 1.0 with notes and one Windows target. Finding
// version 1.0 after a load therefore means that the feed was not applied.
std::string download_entry(const std::string& id, const std::string& feed) {
  return "{\"id\": \"" + id + "\", \"kind\": \"app\", \"mode\": \"download\", \"update\": {\"feed_url\": \"" + feed +
         "\"}, \"release\": {\"version\": \"1.0\", \"notes\": \"old notes\"}, \"targets\": [{\"platform\": "
         "\"windows-x86_64\", \"kind\": \"nsis\", \"url\": \"https://dl.test/" + id + ".exe\"}]}";
}

// Has no notes on purpose, so that a merge shows whether those of the catalogue are kept.
const std::string library_live =
    "{\"release\": {\"version\": \"2.0\"}, \"delivery\": {\"targets\": {\"windows-x86_64\": {\"url\": "
    "\"https://dl.test/new.exe\", \"kind\": \"exe\", \"sha256\": \"cc\"}}}}";

// Gives each entry a feed with a different outcome and loads them all at once, which also shows
// that a bad feed does not disturb its neighbours.
TEST(LiveCatalogLoad, MergesFeedsAndRecordsEveryOutcome) {
  TempDir dir;
  FakeServer server;
  server.start();
  server.serve("/feeds/library", library_live);
  server.serve("/feeds/latest", "{\"version\": \"3.0\", \"pub_date\": \"today\", \"platforms\": {\"windows-x86_64\": "
                                "{\"url\": \"https://dl.test/App_3.0_x64-setup.exe\"}}}");
  server.serve("/feeds/mac-only", "{\"release\": {\"version\": \"4.0\"}, \"delivery\": {\"targets\": {\"darwin-aarch64\": "
                                  "{\"url\": \"https://dl.test/a.dmg\", \"kind\": \"dmg\"}}}}");
  server.serve("/feeds/empty", "{\"release\": {\"version\": \"5.0\"}}");
  server.serve("/feeds/gone", "no", "text/plain", 404);
  server.serve("/feeds/html", "<html></html>", "text/html");
  server.get("/feeds/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  // One byte over the limit of 10,485,760.
  server.serve("/feeds/huge", std::string(10 * 1024 * 1024 + 1, ' '));
  server.serve("/feeds/latin1", "{\"release\": {\"version\": \"\xe9\"}}");

  const std::vector<std::pair<std::string, std::string>> entries = {
      {"zeta", "library"}, {"alpha", "latest"}, {"mac", "mac-only"}, {"empty", "empty"}, {"gone", "gone"},
      {"html", "html"},    {"file", "to-file"}, {"huge", "huge"},     {"latin1", "latin1"}};
  std::string list;
  for (const auto& [id, feed] : entries) {
    std::string e = download_entry(id, feed_url(server, feed));
    // The 11 is the length of the searched text, so the new member lands right after the opening
    // brace of update.
    if (id == "alpha") e.insert(e.find("\"update\": {") + 11, "\"feed\": \"latest\", ");
    // Turns the Windows target into a macOS one. The counts 14 and 4 are the lengths of
    // "windows-x86_64" and "nsis", and have to change along with those texts in download_entry.
    if (id == "mac" || id == "empty") e = e.replace(e.find("windows-x86_64"), 14, "darwin-aarch64").replace(e.find("nsis"), 4, "dmg");
    list += (list.empty() ? "" : ", ") + e;
  }
  server.serve("/suite-catalog.json", "{\"suite\": \"norv-suite\", \"entries\": [" + list +
                                          ", {\"id\": \"web\", \"mode\": \"web\"}]}");
  auto live = live_catalog_load(sources_for(server, dir / "data"));
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->source, CatalogSource::network);
  // The statuses come back sorted by id, whatever the order of the entries in the catalogue or of
  // the answers.
  std::vector<std::string> order;
  for (const auto& [id, status] : live->live) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "empty", "file", "gone", "html", "huge", "latin1", "mac", "zeta"}));
  auto entry = [&](const std::string& id) {
    for (const auto& e : live->catalog.entries) {
      if (e.id == id) return e;
    }
    return Entry{};
  };
  auto error_of = [&](const std::string& id) { return live->live.at(id).error.value_or("<none>"); };

  EXPECT_EQ(live->live.at("zeta"), (FeedStatus{"live", feed_url(server, "library"), FeedKind::library, std::nullopt}));
  // The version comes from the feed, while the notes it lacks stay as the catalogue had them.
  EXPECT_EQ(entry("zeta").release, (Release{"2.0", std::nullopt, "old notes", std::nullopt, std::nullopt}));
  EXPECT_EQ(entry("zeta").targets->at(0).sha256, "cc");

  EXPECT_EQ(live->live.at("alpha").source, "live");
  EXPECT_EQ(live->live.at("alpha").feed_type, FeedKind::latest);
  EXPECT_EQ(entry("alpha").release->pub_date, "today");
  EXPECT_EQ(entry("alpha").targets->at(0).file, "App_3.0_x64-setup.exe");

  EXPECT_EQ(error_of("mac"), "<none>");  // a macOS-only entry takes a release without Windows builds
  // This feed names no targets at all, so the version is taken over and the targets of the
  // catalogue stay.
  EXPECT_EQ(entry("empty").release->version, "5.0");
  EXPECT_EQ(entry("empty").targets->at(0).platform, "darwin-aarch64");

  EXPECT_EQ(error_of("gone"), feed_url(server, "gone") + ": status code 404");
  EXPECT_EQ(entry("gone").release->version, "1.0");
  EXPECT_EQ(error_of("html"), "feed is not JSON: expected value at line 1 column 1");
  EXPECT_EQ(live->live.at("file").source, "catalog");
  EXPECT_NE(error_of("file").find("file"), std::string::npos) << error_of("file");
  EXPECT_NE(error_of("huge").find("larger than 10485760 bytes"), std::string::npos) << error_of("huge");
  EXPECT_EQ(error_of("latin1"), feed_url(server, "latin1") + ": response body is not valid UTF-8 text");
  // An entry that has no feed gets no status, so a reader of the map has to expect missing ids.
  EXPECT_FALSE(live->live.contains("web"));
}

// A redirect from the TLS server to the plain one must not be followed, neither for the catalogue
// nor for a feed. The plain server offers valid documents, so following one would show up as a
// successful load.
TEST(LiveCatalogLoad, NeitherCatalogueNorFeedsFollowARedirectToPlainHttp) {
  TempDir dir;
  FakeServer plain(false);
  plain.serve("/feeds/library", library_live);
  plain.serve("/suite-catalog.json", "{\"suite\": \"norv-suite\", \"entries\": [" +
                                         download_entry("x", plain.url("/feeds/library")) + "]}");
  plain.start();
  FakeServer server;
  server.get("/suite-catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/suite-catalog.json"));
  });
  server.get("/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/suite-catalog.json"));
  });
  server.start();
  // The catalogue alone: the built-in copy it falls back to names feeds on real hosts.
  auto downgraded = catalog_load(sources_for(server, dir / "data"));
  ASSERT_TRUE(downgraded) << downgraded.error();
  EXPECT_NE(downgraded->source, CatalogSource::network);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "catalog.json"));  // nothing cached from it

  // Here the catalogue itself arrives properly and only the feed redirects. A data folder of its
  // own keeps this load apart from the one before.
  FakeServer honest;
  honest.get("/feeds/library", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/feeds/library"));
  });
  honest.start();
  honest.serve("/suite-catalog.json", "{\"suite\": \"norv-suite\", \"entries\": [" +
                                          download_entry("x", feed_url(honest, "library")) + "]}");
  auto live = live_catalog_load(sources_for(honest, dir / "data2"));
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->source, CatalogSource::network);
  EXPECT_EQ(live->live.at("x").source, "catalog");
  EXPECT_EQ(live->catalog.entries[0].release->version, "1.0");
  // Covers both halves: the plain server must not even have been contacted, which is stricter than
  // its answer being thrown away.
  EXPECT_EQ(plain.requests().size(), 0u);
}

// The feed answers after 1500 ms against a time-out of 300 ms. Its body is valid, so only the
// time-out can be the reason for keeping release 1.0.
TEST(LiveCatalogLoad, AStallPastTheTimeOutKeepsTheCatalogRelease) {
  TempDir dir;
  FakeServer server;
  server.start();
  server.get("/feeds/stall", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content(library_live, "application/json");
  });
  server.serve("/suite-catalog.json",
               "{\"suite\": \"norv-suite\", \"entries\": [" + download_entry("x", feed_url(server, "stall")) + "]}");
  auto sources = sources_for(server, dir / "data");
  sources.feed_timeout = 300ms;
  auto live = live_catalog_load(sources);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->live.at("x").source, "catalog");
  EXPECT_NE(live->live.at("x").error->find("time"), std::string::npos) << *live->live.at("x").error;
  EXPECT_EQ(live->catalog.entries[0].release->version, "1.0");
}

// If the catalogue offers a Windows build and the feed does not, the whole feed is refused,
// version included. Taking over just the version would announce 4.0 with nothing to install on
// Windows.
TEST(LiveCatalogLoad, WindowsTargetMustSurviveTheFeed) {
  TempDir dir;
  FakeServer server;
  server.start();
  server.serve("/feeds/mac", "{\"release\": {\"version\": \"4.0\"}, \"delivery\": {\"targets\": {\"darwin-aarch64\": "
                             "{\"url\": \"https://dl.test/a.dmg\", \"kind\": \"dmg\"}}}}");
  server.serve("/suite-catalog.json",
               "{\"suite\": \"norv-suite\", \"entries\": [" + download_entry("x", feed_url(server, "mac")) + "]}");
  auto live = live_catalog_load(sources_for(server, dir / "data"));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->live.at("x").error,
            "live feed (version 4.0) has no installable windows-x86_64 target — using the catalog release");
  EXPECT_EQ(live->catalog.entries[0].release->version, "1.0");
}

// Only the feed requests are left out; the catalogue is still loaded from the server. The planned
// address and kind are recorded all the same, with the reason in place of an error.
TEST(LiveCatalogLoad, NoLiveMakesNoRequests) {
  TempDir dir;
  FakeServer server;
  server.start();
  server.serve("/suite-catalog.json",
               "{\"suite\": \"norv-suite\", \"entries\": [" + download_entry("x", feed_url(server, "f")) + "]}");
  server.serve("/feeds/f", library_live);
  auto sources = sources_for(server, dir / "data");
  sources.no_live = true;
  auto live = live_catalog_load(sources);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->live.at("x"), (FeedStatus{"catalog", feed_url(server, "f"), FeedKind::library, "NORV_LIBRARY_NO_LIVE set"}));
  EXPECT_EQ(server.count("/feeds/f"), 0u);
}

// A catalogue path set by the user that cannot be read is an error, not a reason to fall back on
// the network or the built-in copy.
TEST(LiveCatalogLoad, CatalogFailureIsTheOnlyFailure) {
  TempDir dir;
  FakeServer server;
  server.start();
  auto sources = sources_for(server, dir / "data");
  sources.override_path = (dir / "none.json").string();
  auto live = live_catalog_load(sources);
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error(), "NORV_LIBRARY_CATALOG=" + (dir / "none.json").string() +
                              " could not be read: No such file or directory (os error 2)");
}

// The handler answers no feed until all K requests have arrived. Fetched
// one after another, the first would wait for the others in vain and
// every feed would fail.
TEST(LiveCatalogLoad, FeedsAreFetchedInParallel) {
  constexpr int k = 8;
  TempDir dir;
  FakeServer server;
  server.start();
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  server.get(R"(/feeds/p\d+)", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Waiting releases the lock, without which the other handlers could not count themselves in.
    // The condition is checked before sleeping, so the last handler to arrive passes straight
    // through. After 5 seconds a handler gives up with a 503, which turns into a failed status
    // below instead of a hang.
    if (!cv.wait_for(lock, 5s, [&] { return arrived >= k; })) {
      res.status = 503;
      return;
    }
    res.set_content(library_live, "application/json");
  });
  std::string list;
  for (int i = 0; i < k; ++i) {
    list += (i ? ", " : "") + download_entry("p" + std::to_string(i), feed_url(server, "p" + std::to_string(i)));
  }
  server.serve("/suite-catalog.json", "{\"suite\": \"norv-suite\", \"entries\": [" + list + "]}");
  auto sources = sources_for(server, dir / "data");
  // Well above the 5 seconds a handler may wait, so a missing request shows up as a 503 and not as
  // a time-out.
  sources.feed_timeout = 30s;
  auto live = live_catalog_load(sources);
  ASSERT_TRUE(live);
  ASSERT_EQ(live->live.size(), static_cast<size_t>(k));
  for (const auto& [id, status] : live->live) EXPECT_EQ(status.source, "live") << id << ": " << status.error.value_or("");
}

// One host's feeds share a thread, so the second feed lives on a host of its own.
TEST(LiveCatalogLoad, AFeedThreadThatCannotStartKeepsTheCatalogRelease) {
  TempDir dir;
  FakeServer server, other;
  server.start();
  other.start();
  server.serve("/feeds/f", library_live);
  other.serve("/feeds/f", library_live);
  server.serve("/suite-catalog.json", "{\"suite\": \"norv-suite\", \"entries\": [" +
                                          download_entry("a", feed_url(server, "f")) + ", " +
                                          download_entry("b", feed_url(other, "f")) + "]}");
  int started = 0;
  // Takes the place of the code that starts threads and throws on the second call the same
  // exception type std::thread uses when the system has no thread to spare. The first call starts
  // a real thread, so entry a still has to finish normally.
  ThreadStarter refuse_second = [&](std::function<void()> body) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  auto live = live_catalog_load(sources_for(server, dir / "data"), refuse_second);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->live.at("a").source, "live");
  EXPECT_EQ(live->live.at("b").source, "catalog");
  EXPECT_TRUE(live->live.at("b").error->starts_with("could not start the feed fetch: ")) << *live->live.at("b").error;
  EXPECT_EQ(live->catalog.entries[1].release->version, "1.0");
}

// Against a real HTTP/2 host, answering each feed late: fetched together,
// its feeds ride a few multiplexed connections (100 streams each) rather
// than one connection apiece, and every one still comes back live. A
// second host's feeds keep to their own connections.
TEST(LiveCatalogLoad, OneHostsFeedsShareItsHttp2Connections) {
  // The JSON sits between single quotes in the server configuration, so library_live must not
  // contain one. The delay of 0.2 seconds keeps requests open long enough to overlap.
  const std::string late_feed = "location /feeds/ { default_type application/json; echo_sleep 0.2; echo '" +
                                library_live + "'; }";
  norv::test::NginxServer host(late_feed), second(late_feed);
  TempDir dir;
  FakeServer server;
  server.start();
  // At 100 streams per connection, 250 feeds need at least three connections and 20 fit into one.
  // The bounds of 6 and 2 below leave some room but stay far from one connection per feed.
  constexpr int on_host = 250, on_second = 20;
  std::string list;
  for (int i = 0; i < on_host + on_second; ++i) {
    const auto& feeds = i < on_host ? host : second;
    list += (i ? ", " : "") + download_entry("h" + std::to_string(i), feeds.url("/feeds/h" + std::to_string(i)));
  }
  server.serve("/suite-catalog.json", "{\"suite\": \"norv-suite\", \"entries\": [" + list + "]}");
  auto live = live_catalog_load(sources_for(server, dir / "data"));
  ASSERT_TRUE(live) << live.error();
  ASSERT_EQ(live->live.size(), static_cast<size_t>(on_host + on_second));
  for (const auto& [id, status] : live->live) ASSERT_EQ(status.source, "live") << id << ": " << status.error.value_or("");
  // An exact count, so a feed that is fetched twice fails the test too.
  EXPECT_EQ(host.requests(), static_cast<size_t>(on_host));
  EXPECT_LE(host.connections(), 6u);
  EXPECT_EQ(second.requests(), static_cast<size_t>(on_second));
  EXPECT_LE(second.connections(), 2u);
}

// Compares the dumped text, because comparing parsed objects could miss a change in key order. A
// missing error is written as null and not left out.
TEST(FeedStatusJson, KeysInOrder) {
  EXPECT_EQ(to_ordered_json(FeedStatus{"live", "https://f", FeedKind::latest, std::nullopt}).dump(),
            "{\"source\":\"live\",\"feed_url\":\"https://f\",\"feed_type\":\"latest\",\"error\":null}");
}

}  // namespace
}  // namespace norv::catalog
