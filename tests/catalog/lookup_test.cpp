/*
 * Checks looking up an entry by id and fetching the digest published for a platform. The lookup
 * runs on a small parsed catalogue and reports a miss as an error, while published_sha256 reads a
 * slug's library.json from the fake server and answers a missing or unusable digest with no value.
 */
#include "catalog/lookup.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace norv::catalog {
namespace {

using norv::test::FakeServer;
using norv::test::TempDir;

TEST(FindEntry, ExactIdFirstMatchIndependentCopy) {
  auto c = parse_catalog(
      "{\"entries\": [{\"id\": \"dravi\", \"name\": \"first\", \"targets\": []}, {\"id\": \"dravi\", \"name\": "
      "\"second\"}, {\"id\": \"Tavro\"}]}");
  ASSERT_TRUE(c);
  auto found = find_entry(c->entries, "dravi");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "first");
  // Changing the result must leave the catalogue alone, so the nested targets list has to be
  // copied too.
  found->targets->push_back(Target{});
  EXPECT_TRUE(c->entries[0].targets->empty());
  // Ids are compared as they stand, with no trimming and no change of case.
  for (const char* slug : {"tavro", " Tavro", "Tavro ", "x", ""}) {
    auto r = find_entry(c->entries, slug);
    ASSERT_FALSE(r) << slug;
    EXPECT_EQ(r.error(), std::string("no catalog entry called \"") + slug + "\"");
  }
  // The slug goes into the message unescaped, even when it holds a quote.
  EXPECT_EQ(find_entry({}, "a\"b").error(), "no catalog entry called \"a\"b\"");
}

TEST(PublishedSha256, FollowsDeliveryTargetsPlatform) {
  TempDir dir;
  FakeServer server;
  const std::pair<std::string, std::string> feeds[] = {
      {"spaces", "{\"delivery\": {\"targets\": {\"windows-x86_64\": {\"sha256\": \"   \"}}}}"},
      {"hex", "{\"delivery\": {\"targets\": {\"windows-x86_64\": {\"sha256\": \"AB12\"}, \"windows-x86_64\": {\"sha256\": \"cd34\"}}}}"},
      {"number", "{\"delivery\": {\"targets\": {\"windows-x86_64\": {\"sha256\": 12}}}}"},
      {"other", "{\"delivery\": {\"targets\": {\"darwin-aarch64\": {\"sha256\": \"ef\"}}}}"},
      {"stray", "{\"delivery\": {\"targets\": {\"windows-x86_64\": {\"sha256\": \"ef\"}}}} x"},
      {"flat", "{\"targets\": {\"windows-x86_64\": {\"sha256\": \"ef\"}}}"},
  };
  // Routes are registered with plain slashes because the path is matched after %2F is decoded; the
  // recorded target keeps the encoded form.
  for (const auto& [slug, body] : feeds) server.serve("/o/desktop-releases/" + slug + "/library.json", body);
  // The body holds a good digest, so the 404 status alone must make the result empty.
  server.serve("/o/desktop-releases/gone/library.json", "{\"delivery\": {\"targets\": {\"windows-x86_64\": {\"sha256\": \"ef\"}}}}",
               "application/json", 404);
  server.start();
  auto sources = test::sources_for(server, dir / "data");
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"spaces", "windows-x86_64", "   "},
      {"hex", "windows-x86_64", "cd34"},
      {"hex", "Windows-x86_64", std::nullopt},
      {"number", "windows-x86_64", std::nullopt},
      {"other", "windows-x86_64", std::nullopt},
      {"stray", "windows-x86_64", std::nullopt},
      {"flat", "windows-x86_64", std::nullopt},
      {"gone", "windows-x86_64", std::nullopt},
  };
  for (const auto& [slug, platform, digest] : cases) {
    EXPECT_EQ(published_sha256(sources, slug, platform), digest) << slug << " " << platform;
  }
  // The slug goes into the address as it is, with "%2F" around it.
  bool seen = false;
  for (const auto& r : server.requests()) seen |= r.target == "/o/desktop-releases%2Fhex%2Flibrary.json?alt=media";
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace norv::catalog
