/*
 * Checks three parts of the updater that work on plain strings: parsing and ordering versions,
 * reading a release manifest and choosing a package from it, and filling placeholders in an
 * endpoint address. Manifest text goes through read_release_manifest first, and the parsed result
 * then goes to manifest_package with an update target, whose keys decide which entry is taken. The
 * Windows and Debian targets are asked for by name, so both sets of cases run in one build. Only
 * the check on this_update_target depends on the platform built for.
 */
#include <gtest/gtest.h>

#include <optional>

#include "updater/update/manifest.hpp"
#include "updater/update/messages.hpp"
#include "updater/update/semver.hpp"

namespace norv::updater {
namespace {

// Both texts must be valid versions, since the parsed values are dereferenced for the comparison.
// The result is negative, zero or positive, as with strcmp.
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
  // Only neighbours are compared, so a new version must go in at its sorted place. The list covers
  // numeric identifiers ranking below words (alpha.1 before alpha.beta) and comparing as numbers
  // (beta.2 before beta.11).
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(cmp(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    // The swapped call catches a comparison that answers "lower" both ways.
    EXPECT_GT(cmp(ordered[i + 1], ordered[i]), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after the plus sign has no part in precedence, even when both sides carry it.
  EXPECT_EQ(cmp("0.11.7+build.5", "0.11.7"), 0);
  EXPECT_EQ(cmp("1.0.0-rc.1+x", "1.0.0-rc.1+y"), 0);
}

TEST(SemVer, RefusesWhatIsNotOne) {
  // Covers leading zeros, also in a numeric pre-release identifier, empty identifiers, stray
  // spaces and a twenty-digit major number, which is too large for 64 bits.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01",
                          "1.2.3-a..b", "1.2.3+", "1.2.x", "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(ReleaseManifest, ReadsStrictlyAndPicksThisBuildsPackage) {
  // An unknown field and an entry without a signature do not fail the read; the missing signature
  // matters only when a package is chosen.
  auto m = read_release_manifest(R"({"version":"0.12.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","extra":1,
    "platforms":{"linux-x86_64":{"url":"u0","signature":"s0"},"windows-x86_64":{"url":"u1","signature":"s1"},
                 "windows-x86_64-nsis":{"url":"u2"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.12.0");
  const auto windows = platform::windows_update_target();
  const auto debian = platform::debian_update_target();
  auto p = manifest_package(*m, windows);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->first, "u1");  // the nsis entry has no signature

  struct Case {
    const char* platforms;
    // A reference, so the targets must be locals that outlive the table.
    const platform::UpdateTarget& target;
    std::optional<std::string> url;  // none: refused, with error
    const char* error = "";
  } cases[] = {
      {R"("windows-x86_64-nsis":{"url":"a","signature":"b"},"windows-x86_64":{"url":"c","signature":"d"})", windows, "a"},
      {R"("darwin-aarch64":{"url":"a","signature":"b"})", windows, std::nullopt,
       "Version 1.0.0 has no signed package for this system (windows-x86_64-nsis, windows-x86_64); its packages are "
       "for darwin-aarch64."},
      {R"("windows-x86_64":{"url":"c","signature":"d"},"linux-x86_64-deb":{"url":"e","signature":"f"})", debian, "e"},
      // Only the Debian package is asked for on this platform: a Windows or a
      // plain Linux entry is no package it can install.
      {R"("windows-x86_64-nsis":{"url":"a","signature":"b"},"linux-x86_64":{"url":"c","signature":"d"})", debian,
       std::nullopt,
       "Version 1.0.0 has no signed package for this system (linux-x86_64-deb); its packages are for "
       "windows-x86_64-nsis, linux-x86_64."},
      {R"("linux-x86_64-deb":{"url":"e"})", debian, std::nullopt,
       "Version 1.0.0 has no signed package for this system (linux-x86_64-deb)."},
      {R"("linux-x86_64-deb\u001b[2J":{"url":"e","signature":"f"})", debian, std::nullopt,
       "Version 1.0.0 has no signed package for this system (linux-x86_64-deb)."},
  };
  for (const auto& c : cases) {
    // Each fragment is wrapped as version 1.0.0, the version the expected errors quote.
    m = read_release_manifest(std::string(R"({"version":"1.0.0","platforms":{)") + c.platforms + "}}");
    ASSERT_TRUE(m) << c.platforms << ": " << m.error();
    auto got = manifest_package(*m, c.target);
    // Must be an ASSERT: the branches below read the value or the error according to c.url.
    ASSERT_EQ(got.has_value(), c.url.has_value()) << c.platforms;
    if (c.url) {
      EXPECT_EQ(got->first, *c.url) << c.platforms;
    } else {
      // The whole text is compared, so the order of the keys matters too. Entries without a
      // signature, or with a control character in the key, are not listed as available.
      EXPECT_EQ(got.error(), c.error) << c.platforms;
      // Told as it is, not as a connection problem.
      EXPECT_EQ(humanize_update_error(got.error()), got.error());
    }
  }
  // This build asks for its Debian package, and no other.
  EXPECT_EQ(platform::this_update_target().manifest_keys, std::vector<std::string>{"linux-x86_64-deb"});

  // Duplicate keys are refused at both levels, as are missing fields and wrong types.
  for (const char* bad : {R"({"platforms":{}})", R"({"version":"1.0.0"})", R"({"version":1,"platforms":{}})",
                          R"({"version":"1.0.0","version":"2.0.0","platforms":{}})",
                          R"({"version":"1.0.0","platforms":{"a":{},"a":{}}})",
                          R"({"version":"1.0.0","platforms":{"a":{"url":5}}})", R"({"version":"1.0.0","platforms":[]})",
                          R"(["1.0.0"])", "<html>"}) {
    EXPECT_FALSE(read_release_manifest(bad)) << bad;
  }
}

TEST(ReleaseManifest, EndpointPlaceholders) {
  const auto windows = platform::windows_update_target();
  EXPECT_EQ(fill_endpoint("https://x/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.11.7", windows),
            "https://x/windows/x86_64/0.11.7?b=nsis");
  // Percent-encoded braces count as placeholders too, with hex digits in either case.
  EXPECT_EQ(fill_endpoint("https://x/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d", "1", windows), "https://x/windows-x86_64");
  EXPECT_EQ(fill_endpoint("https://x/{{target}}/{{arch}}?b={{bundle_type}}", "1", platform::debian_update_target()),
            "https://x/linux/x86_64?b=deb");
  const char* plain = "https://storage.example/o/desktop-releases%2Fnorv-suite%2Flatest.json?alt=media";
  // Other escapes such as %2F must survive, so the address is not decoded as a whole.
  EXPECT_EQ(fill_endpoint(plain, "0.11.7", windows), plain);
}

}  // namespace
}  // namespace norv::updater
