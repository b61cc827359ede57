#include <gtest/gtest.h>

#include "updater/update/manifest.hpp"
#include "updater/update/semver.hpp"

namespace norv::updater {
namespace {

int cmp(const char* a, const char* b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return compare_semver(*x, *y);
}

TEST(SemVer, PrecedenceWithPreReleases) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9",       "0.11.6",      "0.11.7-alpha", "0.11.7-alpha.1", "0.11.7-alpha.beta",
                           "0.11.7-beta", "0.11.7-beta.2", "0.11.7-beta.11", "0.11.7-rc.1", "0.11.7",
                           "0.11.8",      "0.12.0",      "1.0.0",        "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(cmp(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(cmp(ordered[i + 1], ordered[i]), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(cmp("0.11.7+build.5", "0.11.7"), 0);
  EXPECT_EQ(cmp("1.0.0-rc.1+x", "1.0.0-rc.1+y"), 0);
}

TEST(SemVer, RefusesWhatIsNotOne) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.x", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(ReleaseManifest, ReadsStrictlyAndPicksThisBuildsPackage) {
  auto m = read_release_manifest(R"({"version":"0.12.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","extra":1,
    "platforms":{"linux-x86_64":{"url":"u0","signature":"s0"},"windows-x86_64":{"url":"u1","signature":"s1"},
                 "windows-x86_64-nsis":{"url":"u2"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.12.0");
  auto p = manifest_package(*m);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->first, "u1");  // the nsis entry has no signature

  m = read_release_manifest(R"({"version":"1.0.0","platforms":{"windows-x86_64-nsis":{"url":"a","signature":"b"},
    "windows-x86_64":{"url":"c","signature":"d"}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(manifest_package(*m)->first, "a");

  m = read_release_manifest(R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"a","signature":"b"}}})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(manifest_package(*m));

  for (const char* bad : {R"({"platforms":{}})", R"({"version":"1.0.0"})", R"({"version":1,"platforms":{}})",
                          R"({"version":"1.0.0","version":"2.0.0","platforms":{}})",
                          R"({"version":"1.0.0","platforms":{"a":{},"a":{}}})",
                          R"({"version":"1.0.0","platforms":{"a":{"url":5}}})", R"({"version":"1.0.0","platforms":[]})",
                          R"(["1.0.0"])", "<html>"}) {
    EXPECT_FALSE(read_release_manifest(bad)) << bad;
  }
}

TEST(ReleaseManifest, EndpointPlaceholders) {
  EXPECT_EQ(fill_endpoint("https://x/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.11.7"),
            "https://x/windows/x86_64/0.11.7?b=nsis");
  EXPECT_EQ(fill_endpoint("https://x/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d", "1"), "https://x/windows-x86_64");
  const char* plain = "https://storage.example/o/desktop-releases%2Fnorv-suite%2Flatest.json?alt=media";
  EXPECT_EQ(fill_endpoint(plain, "0.11.7"), plain);
}

}  // namespace
}  // namespace norv::updater
