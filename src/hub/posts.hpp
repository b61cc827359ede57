#pragma once
// Anonymous usage figures: release outcomes and installed versions to the
// statistics backend, journey steps to the suite site. No token is sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.hpp"
#include "base/result.hpp"
#include "hub/services.hpp"

namespace norv::hub {

struct ReleaseCount {
  std::string id;
  std::string version;
  std::string outcome;
  uint16_t bucket = 0;
};

struct VersionObservation {
  std::string id;
  std::string version;
  std::string key;
};

// Strict readers: exactly the record's members, each once, of its type.
JsonResult<std::vector<ReleaseCount>> read_release_counts(const JsonValue& events);
JsonResult<std::vector<VersionObservation>> read_version_observations(const JsonValue& events);

// The rules checked before anything is sent.
bool release_counts_valid(const std::vector<ReleaseCount>& events);
bool version_observations_valid(const std::vector<VersionObservation>& events);
bool journey_step_valid(std::string_view event, std::string_view product);

// The accepted positions, or "Release counters unavailable", "Invalid
// release response", "Release counts not accepted".
Result<std::vector<uint64_t>> post_release_counts(const Services& services, const std::vector<ReleaseCount>& events);
// "Version reports unavailable", "Invalid version response", "Report declined".
Status post_release_inventory(const Services& services, const std::vector<VersionObservation>& events);
// The outcome is dropped.
void post_journey(const Services& services, std::string_view event, std::string_view product);

}  // namespace norv::hub
