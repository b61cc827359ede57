#pragma once
// The release manifest of the program itself ("latest.json"), read on its
// own terms, apart from the catalogue's feeds.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/update_package.hpp"

namespace norv::updater {

struct ManifestPackage {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::vector<std::pair<std::string, ManifestPackage>> platforms;  // document order
};

// Strict: a repeated key or a wrong type refuses the document; unknown keys
// are skipped.
Result<ReleaseManifest> read_release_manifest(std::string_view text);

// The package of this build: of the target's keys in their order, the first
// entry that carries both an address and a signature.
Result<std::pair<std::string, std::string>> manifest_package(const ReleaseManifest& manifest,
                                                             const platform::UpdateTarget& target);

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// and their percent-encoded forms.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          const platform::UpdateTarget& target);

}  // namespace norv::updater
