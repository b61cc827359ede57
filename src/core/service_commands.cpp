/*
 * Wraps hub and allowance functions as page command handlers that answer with ordered JSON or an
 * error text. The handlers share one services source and ask it while they run; where several
 * steps need the services, a local snapshot keeps them consistent. The two release handlers read
 * the page's events, validate them and only then post, and the first step that fails ends the
 * call.
 */
#include "core/service_commands.hpp"

#include <memory>

#include "allowance/allowance.hpp"
#include "base/json_read.hpp"
#include "hub/posts.hpp"
#include "hub/sections.hpp"
#include "platform/shell/shell.hpp"

namespace norv::core {

namespace {

// Sorted members stay in ascending byte order in the declared-order form.
ordered_json ordered(const json& value) { return ordered_json(value); }

// A reader's error is reworded with the command name and "events", so the page learns which
// argument was refused.
template <class T, class Reader>
Result<T> read_events(std::string_view command, const nlohmann::json& events, Reader&& reader) {
  auto read = reader(from_json(events));
  if (!read) return fail(shell::argument_error_text(command, "events", read.error().message));
  return std::move(*read);
}

}  // namespace

void fill_service_commands(CommandHandlers& h, HubServicesSource services) {
  // The handlers outlive this call, so each closure holds shared ownership of the one source.
  auto source = std::make_shared<const HubServicesSource>(std::move(services));
  h.learning_cmd = [source]() -> Answer { return ordered(hub::learning_load((*source)())); };
  h.connections_cmd = [source]() -> Answer {
    const hub::Services s = (*source)();
    hub::HubCredentials credentials = hub::hub_credentials(s, s.now());
    // The clock is read again because hub_credentials may have spent time renewing the session;
    // this later time becomes the as_of of the answer and of the cache entry.
    const uint64_t fetched_at = s.now();
    return ordered(hub::connections_load(s, credentials, fetched_at, s.cache_path));
  };
  h.allowance_cmd = [source]() -> Answer {
    const hub::Services s = (*source)();
    return ordered(allowance::allowance_load(s, s.now()));
  };
  h.redeem_voucher_cmd = [source](const std::string& code) -> Answer {
    const hub::Services s = (*source)();
    return ordered(allowance::redeem_voucher(s, code, s.now()));
  };
  h.release_counts = [source](const nlohmann::json& events) -> Answer {
    auto list = read_events<std::vector<hub::ReleaseCount>>("release_counts", events, hub::read_release_counts);
    if (!list) return fail(list.error());
    if (!hub::release_counts_valid(*list)) return fail("Invalid release counts");
    auto accepted = hub::post_release_counts((*source)(), *list);
    if (!accepted) return fail(accepted.error());
    return ordered_json(*accepted);
  };
  h.release_inventory = [source](const nlohmann::json& events) -> Answer {
    auto list =
        read_events<std::vector<hub::VersionObservation>>("release_inventory", events, hub::read_version_observations);
    if (!list) return fail(list.error());
    if (!hub::version_observations_valid(*list)) return fail("Invalid version report");
    if (auto posted = hub::post_release_inventory((*source)(), *list); !posted) return fail(posted.error());
    return ordered_json(nullptr);
  };
  h.suite_metric = [source](const std::string& event, const std::string& product) -> Answer {
    // An invalid pair is refused before any services are built or anything is posted.
    if (!hub::journey_step_valid(event, product)) return fail("Invalid metric.");
    hub::post_journey((*source)(), event, product);
    return ordered_json(nullptr);
  };
}

}  // namespace norv::core
