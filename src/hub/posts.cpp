/*
 * Reads, checks and sends the usage figures. The readers turn incoming JSON into records, the
 * validity functions judge their contents, and the post functions send them; these steps do not
 * call one another, so the caller has to run them in that order. Release counts and version
 * observations share post_mutation, which sorts the outcome into failed, unreadable or parsed, and
 * each caller turns that into its own messages. Journey steps go to another host through a
 * ServiceAgent, and their result is ignored.
 */
#include "hub/posts.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"
#include "base/json_out.hpp"
#include "base/json_outside.hpp"

namespace norv::hub {

namespace {

constexpr size_t max_events = 40;
constexpr size_t reply_cap = 1'048'576;

// The order matters: a field's place here is the index that the switch in read_release_counts
// handles, so the two must change together.
constexpr std::string_view count_fields[] = {"id", "version", "outcome", "bucket"};
constexpr RecordShape count_shape{"ReleaseCount", count_fields, 0b1111, false};
// Tied in the same way to the switch in read_version_observations.
constexpr std::string_view observation_fields[] = {"id", "version", "key"};
constexpr RecordShape observation_shape{"VersionObservation", observation_fields, 0b111, false};

// Joins with commas and puts "or" before the last name, so three fields read as id, version or
// key, each in backquotes. A single field stands alone.
std::string expected_list(std::span<const std::string_view> fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += i + 1 == fields.size() ? " or " : ", ";
    out += "`" + std::string(fields[i]) + "`";
  }
  return out;
}

// Names the stray member and the allowed ones, and places the error at the end of the key, not at
// its value.
JsonStatus refuse_unknown(const JsonKey& key, const RecordShape& shape) {
  return json_fail("unknown field `" + std::string(key.text) + "`, expected " + expected_list(shape.fields), key.end);
}

// Reads into 64 bits first so that the range can be checked before narrowing: 65535 passes, while
// 65536 is an error and does not wrap to 0.
JsonStatus read_u16(const JsonValue& v, uint16_t& out) {
  uint64_t wide = 0;
  if (auto st = read_value(v, wide); !st) return st;
  if (wide > UINT16_MAX) return std::unexpected(json_invalid_value(v, "u16"));
  out = static_cast<uint16_t>(wide);
  return {};
}

// Up to 100 bytes of lower-case ASCII letters, digits and hyphens. Upper case is refused, not
// folded.
bool id_ok(std::string_view id) {
  return id.size() <= 100 && std::all_of(id.begin(), id.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
         });
}

bool version_ok(std::string_view v) {
  return v.size() <= 50 && std::all_of(v.begin(), v.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Exactly 32 hex digits; a shorter or longer key is refused, not padded or cut.
bool key_ok(std::string_view key) {
  return key.size() == 32 && std::all_of(key.begin(), key.end(), is_hex_digit);
}

// With failed false and readable false, an answer came but could not be used, which callers report
// differently from no answer. The reply means something only when readable is true.
struct Posted {
  bool failed = false;     // no answer, or an error status
  bool readable = false;   // the reply parsed as JSON
  json reply;
};

// Takes the events by value and moves them into the body, so callers hand over their list. Both
// kinds of report share this envelope and differ only in path and events.
Posted post_mutation(const Services& services, std::string_view path, json events) {
  json body = {{"path", path}, {"format", "json"}, {"args", {{"client", "norv-suite"}, {"events", std::move(events)}}}};
  platform::HttpRequest request;
  request.method = "POST";
  request.url = services.statistics_origin + "/api/mutation";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = compact_json(body);
  request.timeout = services.statistics_timeout;
  request.max_body = reply_cap;
  platform::HttpClient client(services.http);
  auto response = client.send(request);
  Posted p;
  if (!response) {
    // A reply past the cap did come; it only cannot be read.
    p.failed = response.error().kind != platform::HttpFailure::too_large;
    return p;
  }
  p.reply = parse_outside_json(response->body);
  // The parser marks bad input as discarded, so this flag must be checked before the reply is
  // searched.
  p.readable = !p.reply.is_discarded();
  return p;
}

}  // namespace

// All or nothing: the first error ends the reading and is returned in place of the records already
// read.
JsonResult<std::vector<ReleaseCount>> read_release_counts(const JsonValue& events) {
  std::vector<ReleaseCount> out;
  auto st = read_list(events, out, [](const JsonValue& item, ReleaseCount& r) {
    return read_record(
        item, count_shape,
        [&](size_t index, const JsonValue& value) -> JsonStatus {
          switch (index) {
            case 0: return read_value(value, r.id);
            case 1: return read_value(value, r.version);
            case 2: return read_value(value, r.outcome);
            // The last field falls to default, so a field added to the list without its own case
            // would be read into bucket.
            default: return read_u16(value, r.bucket);
          }
        },
        [](const JsonKey& key, const JsonValue&) { return refuse_unknown(key, count_shape); });
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

JsonResult<std::vector<VersionObservation>> read_version_observations(const JsonValue& events) {
  std::vector<VersionObservation> out;
  auto st = read_list(events, out, [](const JsonValue& item, VersionObservation& r) {
    return read_record(
        item, observation_shape,
        [&](size_t index, const JsonValue& value) -> JsonStatus {
          switch (index) {
            case 0: return read_value(value, r.id);
            case 1: return read_value(value, r.version);
            default: return read_value(value, r.key);
          }
        },
        [](const JsonKey& key, const JsonValue&) { return refuse_unknown(key, observation_shape); });
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// Accepts 1 to 40 events, and one bad record refuses the whole batch. The outcome must match one
// of the two words exactly.
bool release_counts_valid(const std::vector<ReleaseCount>& events) {
  if (events.empty() || events.size() > max_events) return false;
  return std::all_of(events.begin(), events.end(), [](const ReleaseCount& e) {
    return (e.outcome == "installed" || e.outcome == "failed") && id_ok(e.id) && version_ok(e.version);
  });
}

// The same batch limits as for release counts, with the key checked in place of an outcome.
bool version_observations_valid(const std::vector<VersionObservation>& events) {
  if (events.empty() || events.size() > max_events) return false;
  return std::all_of(events.begin(), events.end(),
                     [](const VersionObservation& e) { return key_ok(e.key) && id_ok(e.id) && version_ok(e.version); });
}

// Both words must be in their lists, compared exactly, so a different case is refused. Event and
// product are checked independently: each listed event goes with each listed product.
bool journey_step_valid(std::string_view event, std::string_view product) {
  constexpr std::array<std::string_view, 7> events = {"first_open", "sign_in", "first_app", "second_app",
                                                      "assistant_helpful", "assistant_correction", "explore"};
  constexpr std::array<std::string_view, 7> products = {"suite", "tavro", "kemto", "vossik",
                                                        "brenic", "dravi", "quillary"};
  return std::find(events.begin(), events.end(), event) != events.end() &&
         std::find(products.begin(), products.end(), product) != products.end();
}

Result<std::vector<uint64_t>> post_release_counts(const Services& services, const std::vector<ReleaseCount>& events) {
  json list = json::array();
  for (const auto& e : events) {
    list.push_back({{"id", e.id}, {"version", e.version}, {"outcome", e.outcome}, {"bucket", e.bucket}});
  }
  Posted p = post_mutation(services, "quarro:health", std::move(list));
  if (p.failed) return fail("Release counters unavailable");
  if (!p.readable) return fail("Invalid release response");
  auto value = p.reply.is_object() ? p.reply.find("value") : p.reply.end();
  // The object test comes first and the type test last, because the iterator may be dereferenced
  // only once it is known not to be the end.
  if (!p.reply.is_object() || value == p.reply.end() || !value->is_array()) return fail("Release counts not accepted");
  std::vector<uint64_t> accepted;
  for (const json& n : *value) {
    // Takes a non-negative whole number whether it is stored as signed or unsigned. A negative
    // number, a fraction or another type, such as 1.5 or "3", rejects the entire reply, not just
    // that entry.
    if (!n.is_number_unsigned() && !(n.is_number_integer() && n.get<int64_t>() >= 0)) {
      return fail("Release counts not accepted");
    }
    accepted.push_back(n.get<uint64_t>());
  }
  return accepted;
}

// Looks only at the status member: anything but the exact string "success", including a missing
// member, counts as declined.
Status post_release_inventory(const Services& services, const std::vector<VersionObservation>& events) {
  json list = json::array();
  for (const auto& e : events) list.push_back({{"id", e.id}, {"version", e.version}, {"key", e.key}});
  Posted p = post_mutation(services, "quarro:inventory", std::move(list));
  if (p.failed) return fail("Version reports unavailable");
  if (!p.readable) return fail("Invalid version response");
  auto status = p.reply.is_object() ? p.reply.find("status") : p.reply.end();
  if (!p.reply.is_object() || status == p.reply.end() || *status != "success") return fail("Report declined");
  return {};
}

// Sends the words as given; checking them with journey_step_valid is up to the caller. The call
// blocks until the request ends or the agent's time-out passes.
void post_journey(const Services& services, std::string_view event, std::string_view product) {
  ServiceAgent agent = service_agent(services);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = services.suite_site_origin + "/api/journey";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = compact_json(json{{"event", event}, {"product", product}, {"device", "windows"}});
  request.max_body = reply_cap;
  (void)agent.send(std::move(request));
}

}  // namespace norv::hub
