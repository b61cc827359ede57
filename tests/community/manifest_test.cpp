/*
 * Parses the built-in community manifest and checks that its six rows share one form: a Windows
 * x64 installer hosted under the row's own source. A second test feeds small hand-written texts to
 * the same parser and pins its exact error wording, its positions and its treatment of short
 * arrays and repeated keys.
 */
#include "community/manifest.hpp"

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "catalog/load.hpp"

namespace norv::catalog {
namespace {

TEST(CommunityManifest, BuiltInRowsHaveTheirForm) {
  EXPECT_EQ(community::manifest_text(), community_manifest_text());
  auto rows = parse_community_manifest(community::manifest_text());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 6u);
  for (const auto& [id, row] : *rows) {
    EXPECT_TRUE(row.name.ends_with(" Community")) << id;
    EXPECT_EQ(row.version, "0.1.0") << id;
    EXPECT_FALSE(row.description.empty()) << id;
    EXPECT_TRUE(row.source.starts_with("https://")) << id;
    const Target& t = row.target;
    // Tying the download to the row's own source catches a url that was copied from another row.
    EXPECT_TRUE(t.url && t.url->starts_with(row.source + "/releases/")) << id;
    EXPECT_EQ(t.platform, "windows-x86_64");
    EXPECT_TRUE(t.file && t.file->ends_with("-x64-setup.exe")) << id;
    EXPECT_TRUE(t.size && *t.size > 0) << id;
    EXPECT_EQ(t.kind, "nsis");
    EXPECT_EQ(t.sha256->size(), 64u);
    EXPECT_EQ(t.signing, "unsigned");
    EXPECT_EQ(t.label, "Windows x64");
    EXPECT_EQ(t.signing_label, "Unsigned Windows installer");
    EXPECT_TRUE(is_listed(id)) << id;
  }
}

TEST(CommunityManifest, EditionReadingRules) {
  // The column is that of the last character read. In the three-element array it is 20, the
  // closing quote of "d", and in the row with a stray sixth element it is 48, the 6 itself.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\": {\"name\": \"n\", \"version\": \"v\", \"description\": \"d\", \"source\": \"s\"}}",
       "missing field `target` at line 1 column 69"},
      {"{\"a\": [\"n\", \"v\", \"d\"]}", "invalid length 3, expected struct Edition with 5 elements at line 1 column 20"},
      {"{\"a\": [\"n\", \"v\", \"d\", \"s\", [\"windows-x86_64\"], 6]}", "trailing characters at line 1 column 48"},
      {"{\"a\": [\"n\", \"v\", \"d\", \"s\", null]}", "invalid type: null, expected struct Target at line 1 column 31"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const auto& [text, error] : cases) {
    auto r = parse_community_manifest(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // Also shows how little a target needs: an array holding just the platform and an empty object
  // are both accepted.
  auto ok = parse_community_manifest("{\"a\": [\"n\", \"v\", \"d\", \"s\", [\"windows-x86_64\"]], \"a\": [\"m\", \"v\", \"d\", \"s\", {}]}");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->at("a").name, "m");  // the last of repeated keys
}

}  // namespace
}  // namespace norv::catalog
