// What the suite services and the tool server answer: hub replies in every
// status, the learning and connect-status readers, the hub cache file, the
// page's release events, and tool replies as JSON or as an event stream.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_outside.hpp"
#include "base/json_read.hpp"
#include "fuzz_check.hpp"
#include "hub/hub.hpp"
#include "hub/posts.hpp"
#include "hub/sections.hpp"
#include "lumeth/text.hpp"
#include "lumeth/tools.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the status the body came with.
  static constexpr long statuses[] = {200, 201, 204, 301, 400, 401, 403, 404, 409, 429, 500, 503};
  const long status = statuses[data[0] % std::size(statuses)];
  std::string_view body = fuzz_text(data + 1, size - 1);

  (void)norv::lumeth::parse_tool_reply(body);
  (void)norv::lumeth::parse_rfc3339(body);
  if (auto tree = norv::parse_json(body)) {
    (void)norv::hub::read_release_counts(*tree);
    (void)norv::hub::read_version_observations(*tree);
  }

  // As the hub reads a reply: nothing deeper than the shared reader goes.
  auto value = norv::parse_outside_json(body);
  if (value.is_discarded()) return 0;
  static const norv::hub::Services services = [] {
    norv::hub::Services s;
    s.lms_origin = "https://lms.norv.digital";
    s.goals_origin = "https://goals.norv.digital";
    s.web_app_origin = "https://app.norv.digital";
    return s;
  }();
  auto reply = norv::hub::hub_reply_outcome(status, value);
  (void)norv::hub::learning_data(services, value);
  (void)norv::hub::connect_status_parse(reply, "meetings");

  static const std::filesystem::path cache =
      std::filesystem::temp_directory_path() / ("norv-fuzz-hub-cache-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(cache, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  (void)norv::hub::hub_cache_read(cache, "a@norv.digital", "learning");
  return 0;
}
