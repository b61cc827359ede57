#pragma once
// Semantic versions and their precedence, pre-releases included.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace norv::updater {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // ignored by precedence
};

// "1.2.3", "1.2.3-beta.2", "1.2.3+build.5"; no leading zeros in numbers.
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a is lower than, equal to or higher than b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace norv::updater
