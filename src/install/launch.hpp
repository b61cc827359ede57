#pragma once
// Starting an installed app, or opening a web entry's address.
#include <string>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "install/services.hpp"

namespace norv::install {

struct LaunchResult {
  std::string path;  // the started executable, or the web entry's address as listed
  bool forced = false;
};
ordered_json to_ordered_json(const LaunchResult& result);

// force is only echoed back: a launch never looks at what is running.
Result<LaunchResult> launch_app(const std::string& slug, bool force, const Services& services);

}  // namespace norv::install
