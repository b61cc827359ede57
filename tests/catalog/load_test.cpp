/*
 * Runs catalog_load against a fake HTTP server and a temporary data folder, and checks which
 * source wins, what note comes back and what ends up in the cache file. The order held here is an
 * override file, then the mirror's /suite-catalog.json, then the site's /catalog.json, then the
 * saved copy, then the copy built into the app. Server answers are registered before start(), and
 * sources_for() then ties the server and the data folder together for the load. The first tests
 * cover the paths, environment variables and feed addresses that those sources are built from.
 */
#include "catalog/load.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "catalog/lookup.hpp"
#include "fixture.hpp"

namespace norv::catalog {
namespace {

using namespace std::chrono_literals;
using norv::test::FakeServer;
using norv::test::TempDir;
using test::catalog_doc;
using test::sources_for;

// Ends in a comma and a space so that it can stand directly in front of the next field; passing an
// empty string instead leaves the mark out.
const std::string suite = "\"suite\": \"norv-suite\", ";
const std::string one_entry = "{\"id\": \"vossik\", \"kind\": \"app\", \"mode\": \"web\"}";

// The variable belongs to the whole process, so it is unset afterwards; otherwise later tests in
// the same run would see it.
TEST(CatalogCachePath, LiesInTheDataFolder) {
  ::setenv("LOCALAPPDATA", "/tmp/somewhere", 1);
  EXPECT_EQ(catalog_cache_path(), std::filesystem::path("/tmp/somewhere/digital.norv.suite/catalog.json"));
  ::unsetenv("LOCALAPPDATA");
}

TEST(CatalogSources, ProductionReadsTheEnvironment) {
  ::setenv("LOCALAPPDATA", "/tmp/la", 1);
  ::setenv("NORV_LIBRARY_CATALOG", "", 1);
  ::setenv("NORV_LIBRARY_NO_LIVE", "", 1);
  // The environment is read during this call, so the variables have to be set first.
  // NORV_LIBRARY_NO_LIVE counts by being present: its empty value still turns no_live on.
  auto s = CatalogSources::production();
  EXPECT_EQ(s.override_path, "");  // set, even empty, names an override
  EXPECT_TRUE(s.no_live);
  EXPECT_EQ(s.data_dir, std::filesystem::path("/tmp/la/digital.norv.suite"));
  EXPECT_EQ(s.release_storage_prefix, release_storage_prefix());
  // The prefix already ends in an encoded slash, so a slug can be appended to it directly.
  EXPECT_TRUE(s.release_storage_prefix.starts_with("https://") && s.release_storage_prefix.ends_with("desktop-releases%2F"));
  ::setenv("NORV_LIBRARY_CATALOG", "/x/\xff.json", 1);  // not valid UTF-8: counts as unset
  ::unsetenv("NORV_LIBRARY_NO_LIVE");
  s = CatalogSources::production();
  // Here the optional itself is empty, unlike the first call, where it held an empty string.
  EXPECT_FALSE(s.override_path);
  EXPECT_FALSE(s.no_live);
  ::unsetenv("NORV_LIBRARY_CATALOG");
  ::unsetenv("LOCALAPPDATA");
}

TEST(FeedAddress, SlugAndFileAsOneObjectName) {
  // The slash between slug and file is written as %2F, which keeps the whole name one path
  // segment: prefix + "tavro" + "%2F" + "library.json" + "?alt=media".
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"https://s.example/o/desktop-releases%2F", "tavro", "library.json",
       "https://s.example/o/desktop-releases%2Ftavro%2Flibrary.json?alt=media"},
      {release_storage_prefix(), "quorvane", "latest.json",
       release_storage_prefix() + "quorvane%2Flatest.json?alt=media"},
  };
  for (const auto& [prefix, slug, file, want] : cases) EXPECT_EQ(feed_address(prefix, slug, file), want) << slug;
}

TEST(CatalogLoad, OverrideFileIsUsedAloneOrFailsTheLoad) {
  TempDir dir;
  FakeServer server;
  server.start();
  auto sources = sources_for(server, dir / "data");

  // This document carries no suite mark and still loads, because the mark is not demanded of an
  // override.
  auto good = dir.write("override.json", catalog_doc("", one_entry));
  sources.override_path = good.string();
  auto loaded = catalog_load(sources);
  ASSERT_TRUE(loaded) << loaded.error();
  // An override is reported as cache, so the note is what tells it apart from a saved copy.
  EXPECT_EQ(loaded->source, CatalogSource::cache);
  EXPECT_EQ(loaded->note, "catalog read from " + good.string() + " (NORV_LIBRARY_CATALOG)");
  EXPECT_EQ(loaded->catalog.entries.at(0).id, "vossik");
  // With an override the network is left alone and nothing is cached, so even the data folder is
  // not created.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));

  struct Case {
    std::string path;
    std::string error;
  };
  // The error begins with the variable and its value, so an empty path shows as
  // "NORV_LIBRARY_CATALOG= could not be read". Invalid UTF-8 is refused here, although a fetched
  // body has it replaced. In broken.json the text is 13 characters long, hence column 13.
  const Case cases[] = {
      {"", "NORV_LIBRARY_CATALOG= could not be read: No such file or directory (os error 2)"},
      {(dir / "missing.json").string(),
       "NORV_LIBRARY_CATALOG=" + (dir / "missing.json").string() + " could not be read: No such file or directory (os error 2)"},
      {dir.write("latin1.json", "{\"entries\": [{\"id\": \"\xe9\"}]}").string(),
       "NORV_LIBRARY_CATALOG=" + (dir / "latin1.json").string() + " could not be read: stream did not contain valid UTF-8"},
      {dir.write("empty.json", "{\"entries\": []}").string(),
       "NORV_LIBRARY_CATALOG=" + (dir / "empty.json").string() + ": catalog has no entries"},
      {dir.write("broken.json", "{\"entries\": [").string(),
       "NORV_LIBRARY_CATALOG=" + (dir / "broken.json").string() +
           ": catalog is not valid JSON: EOF while parsing a list at line 1 column 13"},
  };
  for (const auto& c : cases) {
    sources.override_path = c.path;
    auto r = catalog_load(sources);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  // A broken override ends the load; it does not fall through to the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CatalogLoad, MirrorDocumentIsUsedAndCachedVerbatim) {
  TempDir dir;
  FakeServer server;
  // The two extra newlines would vanish if the cache were written from the parsed catalogue, so
  // they show that the fetched text itself is stored.
  const std::string doc = catalog_doc(suite, one_entry) + "\n\n";
  server.serve("/suite-catalog.json", doc);
  server.start();
  // Neither "a" nor "b" exists yet, so the load has to create the parent folders as well.
  auto sources = sources_for(server, dir / "a" / "b");
  auto loaded = catalog_load(sources);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->source, CatalogSource::network);
  EXPECT_FALSE(loaded->note);
  EXPECT_EQ(norv::test::read_text(catalog_cache_path(sources.data_dir)), doc);
  EXPECT_FALSE(std::filesystem::exists(sources.data_dir / "catalog.json.tmp"));
  EXPECT_EQ(server.count("/catalog.json"), 0u);
}

TEST(CatalogLoad, MirrorNeedsTheSuiteMarkSuiteSiteDoesNot) {
  // The mark is missing, wrong in the case of its last letter, or null. All three make the load
  // pass over the mirror and go on to the site, whose document has no mark either but is accepted.
  for (const std::string& mark : {std::string(), std::string("\"suite\": \"norv-suitE\", "), std::string("\"suite\": null, ")}) {
    TempDir dir;
    FakeServer server;
    server.serve("/suite-catalog.json", catalog_doc(mark, "{\"id\": \"from-mirror\"}"));
    server.serve("/catalog.json", catalog_doc("", "{\"id\": \"from-site\"}"));
    server.start();
    auto loaded = catalog_load(sources_for(server, dir / "data"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->source, CatalogSource::network) << mark;
    EXPECT_EQ(loaded->catalog.entries.at(0).id, "from-site") << mark;
    // The refused mirror document must not reach the cache, or a later offline load would show it.
    EXPECT_EQ(norv::test::read_text(dir / "data" / "catalog.json"), catalog_doc("", "{\"id\": \"from-site\"}"));
  }
}

TEST(CatalogLoad, OfflineUsesTheCacheThenTheBuiltInCopyNamingTheLastError) {
  TempDir dir;
  FakeServer server;
  server.serve("/suite-catalog.json", "nope", "text/plain", 404);
  server.serve("/catalog.json", "down", "text/plain", 500);
  server.start();
  auto sources = sources_for(server, dir / "data");
  // Both addresses fail, but the note carries the later failure: the site's 500, not the mirror's
  // 404.
  const std::string offline =
      "offline or unreachable (" + server.url("/catalog.json") + ": status code 500) — showing the last copy saved on this PC";

  auto embedded = catalog_load(sources);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->source, CatalogSource::embedded);
  EXPECT_EQ(embedded->note, offline + " — falling back to the copy built into this app");
  // This count is tied to the built-in copy and changes when an entry is added there or removed.
  EXPECT_EQ(embedded->catalog.entries.size(), 6u);

  dir.write("data/catalog.json", "{\"entries\": [");  // not a catalogue: passed over
  auto still_embedded = catalog_load(sources);
  ASSERT_TRUE(still_embedded);
  EXPECT_EQ(still_embedded->source, CatalogSource::embedded);

  dir.write("data/catalog.json", catalog_doc(suite, one_entry));
  auto cached = catalog_load(sources);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->source, CatalogSource::cache);
  // A usable saved copy gives the same note without the "falling back" ending.
  EXPECT_EQ(cached->note, offline);
  EXPECT_EQ(cached->catalog.entries.at(0).id, "vossik");
}

TEST(CatalogLoad, BodyBoundIsTenMebibytesExactly) {
  const std::string doc = catalog_doc(suite, one_entry);
  // This is 10485760, the number the refusal message prints. A body of that size passes and one
  // byte more is refused.
  const size_t bound = 10 * 1024 * 1024;
  struct Case {
    size_t size;
    bool accepted;
  };
  for (const Case c : {Case{bound, true}, Case{bound + 1, false}}) {
    TempDir dir;
    FakeServer server;
    // Trailing spaces are legal JSON whitespace, so size alone decides the outcome. Both addresses
    // serve the same padded body; otherwise the site would answer for a refused mirror.
    server.serve("/suite-catalog.json", doc + std::string(c.size - doc.size(), ' '));
    server.serve("/catalog.json", doc + std::string(c.size - doc.size(), ' '));
    server.start();
    auto loaded = catalog_load(sources_for(server, dir / "data"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source == CatalogSource::network, c.accepted) << c.size;
    if (!c.accepted) {
      EXPECT_NE(loaded->note->find("larger than 10485760 bytes"), std::string::npos) << *loaded->note;
    }
  }
}

TEST(CatalogLoad, InvalidUtf8IsReplacedNotRefused) {
  TempDir dir;
  FakeServer server;
  // The literal is split after \xff because "b" is a hex digit and would be read as part of the
  // escape.
  server.serve("/suite-catalog.json", catalog_doc(suite, "{\"id\": \"x\", \"blurb\": \"a\xff" "b\"}"));
  server.start();
  auto loaded = catalog_load(sources_for(server, dir / "data"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->source, CatalogSource::network);
  // EF BF BD is U+FFFD, the replacement character, standing in for the one bad byte.
  EXPECT_EQ(loaded->catalog.entries.at(0).blurb, "a\xEF\xBF\xBD" "b");
}

TEST(CatalogLoad, UnverifiableCertificatesAreRefused) {
  // This certificate comes from the shared test authority but names another host, while the other
  // case names localhost under an authority that is not trusted.
  const norv::test::ServerCert wrong_name = norv::test::TestCa::shared().issue({"DNS:elsewhere.invalid"});
  for (const auto& cert : {norv::test::TestCa::untrusted().localhost(), wrong_name}) {
    TempDir dir;
    FakeServer server(cert);
    server.serve("/suite-catalog.json", catalog_doc(suite, one_entry));
    server.serve("/catalog.json", catalog_doc(suite, one_entry));
    server.start();
    auto loaded = catalog_load(sources_for(server, dir / "data"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->source, CatalogSource::embedded);
    // The connection is dropped during the TLS handshake, so no HTTP request reaches the server.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "catalog.json"));
  }
}

TEST(CatalogLoad, CacheWriteFailureIsANoteNotAFailure) {
  TempDir dir;
  FakeServer server;
  server.serve("/suite-catalog.json", catalog_doc(suite, one_entry));
  server.start();
  // A plain file sits where a folder is needed, so creating "data" beneath it fails with error 20.
  // The fetched catalogue is still returned and the failure goes into the note.
  dir.write("file", "a file where the data folder's parent should be");
  auto loaded = catalog_load(sources_for(server, dir / "file" / "data"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->source, CatalogSource::network);
  EXPECT_EQ(loaded->note, "catalog fetched, but could not be cached: Not a directory (os error 20)");
  EXPECT_EQ(loaded->catalog.entries.at(0).id, "vossik");
}

// Many loads at once, each fetching a different large document: the cache
// always holds one whole document, never a mix of two writes.
TEST(CatalogLoad, ConcurrentLoadsNeverCorruptTheCache) {
  TempDir dir;
  FakeServer server;
  std::atomic<int> served{0};
  server.get("/suite-catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    // The handler can run on several server threads at once, so the counter is atomic and gives
    // each response its own number. With n = 26 the letter is "a" again, but the id and the length
    // (226000) still differ from those of n = 0.
    int n = served++;
    std::string padding(200000 + 1000 * n, static_cast<char>('a' + n % 26));
    res.set_content(catalog_doc(suite, "{\"id\": \"v" + std::to_string(n) + "\", \"about\": \"" + padding + "\"}"),
                    "application/json");
  });
  server.start();
  auto sources = sources_for(server, dir / "data");
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done) {
      std::error_code ec;
      // Until the first load has saved something there is no file to read, and that is not counted
      // as a bad read.
      if (!std::filesystem::exists(catalog_cache_path(sources.data_dir), ec)) continue;
      if (!parse_catalog(norv::test::read_text(catalog_cache_path(sources.data_dir)))) ++bad_reads;
    }
  });
  std::vector<std::thread> loads;
  for (int t = 0; t < 8; ++t) {
    loads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        auto r = catalog_load(sources);
        // Eight threads make four loads each, 32 in all. A cache write that failed through a clash
        // would show up as a note, so the note must be absent too.
        EXPECT_TRUE(r && r->source == CatalogSource::network && !r->note) << (r && r->note ? *r->note : "");
      }
    });
  }
  for (auto& t : loads) t.join();
  // Set after the loads have joined, so the reader watches the cache during the whole run. It must
  // be joined before the locals it refers to go away.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_TRUE(parse_catalog(norv::test::read_text(catalog_cache_path(sources.data_dir))));
  EXPECT_FALSE(std::filesystem::exists(sources.data_dir / "catalog.json.tmp"));
}

}  // namespace
}  // namespace norv::catalog
