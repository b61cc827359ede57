/*
 * Builds the grid that shows which app is connected to which. connections_load asks two services
 * at once, parses each reply into either a set of active client ids or a failure text, and turns
 * the pair into cells. Credentials that are not ready, two unreachable services or a changed
 * account lead to an account or offline answer instead. Only a grid without failures is cached,
 * and the finished answer is checked once more against the session generation.
 */
#include <thread>

#include <fmt/format.h>

#include "base/text_clean.hpp"
#include "hub/sections.hpp"

namespace norv::hub {

namespace {

struct HubApp {
  std::string_view id, name;
};
constexpr HubApp apps[] = {{"vossik", "Vossik"}, {"corvel", "Corv\u00e9l"}, {"lms", "Norv LMS"}};

enum class Base { web_app, lms };
// One supported direction, from consumer to provider. Base and path together form the address
// offered while the pair is not yet connected.
struct HubLink {
  std::string_view consumer, provider;
  Base base;
  std::string_view path, what;
};
// These three ordered pairs are the only ones that can connect; the other six of the nine cells,
// each app against itself included, come out as "na".
constexpr HubLink links[] = {
    {"vossik", "corvel", Base::web_app, "/settings",
     "Send a meeting's summary and approved actions to Corv\u00e9l as a product insight"},
    {"vossik", "lms", Base::web_app, "/settings", "A learning action from a meeting suggests an Norv LMS course"},
    {"lms", "corvel", Base::lms, "/org", "Norv LMS reads this quarter's Rocks from Corv\u00e9l"},
};

using Probe = std::variant<std::set<std::string>, std::string>;

// The optional parts are json rather than strings so that a caller can pass nullptr and get a JSON
// null.
json cell(std::string_view consumer, std::string_view provider, std::string_view state, json connect_url, json note,
          json what) {
  return json{{"connect_url", std::move(connect_url)}, {"consumer", consumer}, {"note", std::move(note)},
              {"provider", provider},                 {"state", state},       {"what", std::move(what)}};
}

json connections_data(const Services& services, const Probe& goals, const Probe& lms) {
  json notes = json::array();
  if (auto* text = std::get_if<std::string>(&goals)) notes.push_back(*text);
  if (auto* text = std::get_if<std::string>(&lms)) notes.push_back(*text);
  json app_list = json::array();
  for (const auto& app : apps) app_list.push_back(json{{"id", app.id}, {"name", app.name}});
  json cells = json::array();
  for (const auto& consumer : apps) {
    for (const auto& provider : apps) {
      const HubLink* link = nullptr;
      for (const auto& l : links) {
        if (l.consumer == consumer.id && l.provider == provider.id) link = &l;
      }
      if (!link) {
        cells.push_back(cell(consumer.id, provider.id, "na", nullptr, nullptr, nullptr));
        continue;
      }
      // The provider's reply lists its clients, so the consumer is looked up there. Two probes are
      // enough because no link has vossik as provider; such a link would wrongly be judged by the
      // lms reply.
      const Probe& result = provider.id == "corvel" ? goals : lms;
      if (auto* failure = std::get_if<std::string>(&result)) {
        cells.push_back(cell(consumer.id, provider.id, "unknown", nullptr, *failure, link->what));
      } else if (std::get<std::set<std::string>>(result).contains(std::string(consumer.id))) {
        cells.push_back(cell(consumer.id, provider.id, "connected", nullptr, nullptr, link->what));
      } else {
        // For example, lms to corvel gives lms_origin followed by "/org".
        const std::string& base = link->base == Base::lms ? services.lms_origin : services.web_app_origin;
        cells.push_back(cell(consumer.id, provider.id, "connect", base + std::string(link->path), nullptr, link->what));
      }
    }
  }
  return json{{"apps", std::move(app_list)}, {"cells", std::move(cells)}, {"notes", std::move(notes)}};
}

}  // namespace

// Any service other than "corvel" is sent to the LMS origin.
HubReply connect_status_fetch(const Services& services, std::string_view service, std::string_view token) {
  const std::string& base = service == "corvel" ? services.goals_origin : services.lms_origin;
  return hub_get(services, base + "/api/connect/status", token);
}

// The set alternative means the service answered, even when it is empty; the string alternative is
// a sentence fit to show the user.
Probe connect_status_parse(const HubReply& reply, std::string_view name) {
  switch (reply.kind) {
    case HubReply::Kind::link_required: return fmt::format("Sign in to {} with Norv ID once, then refresh.", name);
    case HubReply::Kind::ambiguous_account: return fmt::format("More than one {} account uses this email.", name);
    case HubReply::Kind::unauthorized: return fmt::format("{} did not accept this sign-in.", name);
    case HubReply::Kind::failed: return fmt::format("{} is unreachable ({}).", name, reply.text);
    case HubReply::Kind::value: break;
  }
  const json& v = reply.value;
  auto list = v.is_object() ? v.find("connections") : v.end();
  if (!v.is_object() || list == v.end() || !list->is_array()) {
    return fmt::format("{} sent an answer this app does not understand.", name);
  }
  std::set<std::string> active;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    auto client = element.find("client");
    // clientId is consulted only when client is absent; a client that is present but not a string
    // drops the entry.
    if (client == element.end()) client = element.find("clientId");
    auto status = element.find("status");
    if (client == element.end() || !client->is_string()) continue;
    if (status == element.end() || !status->is_string() || *status != "active") continue;
    // Lowercased to match the ids in apps, so "Vossik" counts as "vossik"; duplicates collapse in
    // the set.
    active.insert(unicode_lower(client->get_ref<const std::string&>()));
  }
  return active;
}

json connections_load(const Services& services, const HubCredentials& credentials, uint64_t fetched_at,
                      const std::filesystem::path& cache_path) {
  constexpr std::string_view section = "connections";
  // The work sits in a lambda so that every early return still passes through the generation check
  // at the end.
  auto answer = [&]() -> json {
    if (!credentials.ready()) return hub_account_answer(credentials, cache_path, section);
    HubReply goals_reply, lms_reply;
    {
      // Both requests are under way at once; each thread only makes its own.
      std::jthread goals([&] { goals_reply = connect_status_fetch(services, "corvel", credentials.token); });
      std::jthread lms([&] { lms_reply = connect_status_fetch(services, "lms", credentials.token); });
    }
    // Both threads were joined when the block above closed, so the replies are complete.
    Probe goals = connect_status_parse(goals_reply, "Corv\u00e9l");
    Probe lms = connect_status_parse(lms_reply, "Norv LMS");
    auto* goals_failure = std::get_if<std::string>(&goals);
    auto* lms_failure = std::get_if<std::string>(&lms);
    // This depends on the wording in connect_status_parse, where only failed replies say
    // "unreachable". An HTTP 500 counts too, as its text is "unreachable (HTTP 500)".
    if (goals_failure && lms_failure && goals_failure->find("unreachable") != std::string::npos &&
        lms_failure->find("unreachable") != std::string::npos) {
      return hub_offline_answer("Corv\u00e9l and Norv LMS are unreachable.", cache_path, *credentials.email, section);
    }
    json data = connections_data(services, goals, lms);
    // Notes stay empty exactly when both probes succeeded. A partial grid is still shown but not
    // cached, so its "unknown" cells do not replace an earlier full grid.
    bool complete = data["notes"].empty();
    bool current = true;
    if (complete) {
      current = hub_cache_write_if_current(*services.store, cache_path, credentials, section, fetched_at, data);
    } else {
      current = hub_session_current(*services.store, credentials);
    }
    // The fetched data is dropped here, since it may belong to an account that is no longer signed
    // in.
    if (!current) return hub_account_answer(HubCredentials{HubCredentials::Kind::changed}, cache_path, section);
    return hub_answer("ok", std::nullopt, std::move(data), fetched_at, false);
  }();
  return hub_generation_check(std::move(answer), credentials.ready(), credentials.generation);
}

}  // namespace norv::hub
