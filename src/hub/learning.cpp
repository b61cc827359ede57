/*
 * Builds the learning section from one authenticated request to the LMS, reducing the reply to the
 * fields the page shows and keeping the result in the per-account cache. learning_load drives it:
 * credentials, the GET, learning_data, the cache write, then a generation check over whichever
 * answer came out. The small readers check the JSON type before using a value and fall back to a
 * default, so one odd item does not spoil its list.
 */
#include <cmath>

#include <fmt/format.h>

#include "base/text_clean.hpp"
#include "hub/sections.hpp"

namespace norv::hub {

namespace {

constexpr size_t max_orgs = 50;
constexpr size_t max_items = 300;
constexpr size_t max_resource_id = 200;
constexpr std::string_view untitled = "Untitled course";

// Null for an absent key and also when object is not an object, so callers need no type check of
// their own first. The pointer reaches into object and lives no longer than it does.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The id is what the course link is built from, so an item without a usable one is dropped by the
// callers. The limit counts bytes: 200 pass, 201 do not.
std::optional<std::string> resource_id(const json& item) {
  const json* id = member(item, "resourceId");
  if (!id || !id->is_string()) return std::nullopt;
  const auto& text = id->get_ref<const std::string&>();
  if (text.empty() || text.size() > max_resource_id) return std::nullopt;
  return text;
}

// Searches the whole list, not just the names learning_data keeps, and stops at the first
// organisation with the same id. Without a match or a usable name the result is empty.
std::string org_name(const json& orgs, const json& item) {
  const json* org_id = member(item, "orgId");
  if (!org_id || !org_id->is_string()) return {};
  for (const json& org : orgs) {
    const json* id = member(org, "id");
    if (id && id->is_string() && *id == *org_id) return clean_field(org, "name", 60).value_or("");
  }
  return {};
}

int64_t progress(const json& item) {
  const json* p = member(item, "progressPct");
  if (!p || !p->is_number()) return 0;
  double v = p->get<double>();
  // Must come before the cast: clamp would let a NaN through, and converting that to an integer is
  // undefined. After it, 130 becomes 100, -5 becomes 0 and 49.5 becomes 50.
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, 0.0, 100.0);
  return static_cast<int64_t>(std::round(v));  // half away from zero
}

std::string origin_name(const json& origin) {
  const json* app = member(origin, "app");
  if (!app || !app->is_string()) return "a connected app";
  // Lower-casing first makes the match independent of case. An unknown app gets the general
  // wording, so the text from the reply is not shown as a name.
  std::string key = unicode_lower(app->get_ref<const std::string&>());
  if (key == "corvel" || key == "corv\u00e9l") return "Corv\u00e9l";
  if (key == "vossik") return "Vossik";
  if (key == "calyra" || key == "quorvane") return "Quorvane";
  return "a connected app";
}

// An origin object wins over source, even when its app is unknown or its label unusable; source is
// looked at only without one.
std::string chip(const json& item) {
  const json* origin = member(item, "origin");
  if (origin && origin->is_object()) {
    std::string name = origin_name(*origin);
    if (auto label = clean_field(*origin, "label", 80)) return fmt::format("From {} \u00b7 {}", name, *label);
    return fmt::format("From {}", name);
  }
  const json* source = member(item, "source");
  std::string_view s = source && source->is_string() ? std::string_view(source->get_ref<const std::string&>()) : "";
  if (s == "ai") return "Suggested by Norv LMS";
  if (s == "app") return "From a connected app";
  if (s == "peer") {
    const json* self = member(item, "fromSelf");
    return self && self->is_boolean() && self->get<bool>() ? "Added by you" : "From a colleague";
  }
  return "Suggested for you";
}

}  // namespace

json learning_data(const Services& services, const json& reply) {
  // Static so that the references below can bind to a real empty array when a list is missing or
  // of another type.
  static const json empty = json::array();
  const json* orgs_member = member(reply, "orgs");
  const json& orgs = orgs_member && orgs_member->is_array() ? *orgs_member : empty;

  json names = json::array();
  for (const json& org : orgs) {
    // Counts the names kept, not the entries seen: an organisation without a usable name takes no
    // place.
    if (names.size() == max_orgs) break;
    if (auto name = clean_field(org, "name", 60)) names.push_back(*name);
  }

  json enrolments = json::array();
  const json* enrolments_member = member(reply, "enrolments");
  const json& in_enrolments = enrolments_member && enrolments_member->is_array() ? *enrolments_member : empty;
  // Here the cap counts entries looked at, so an item skipped for its id still uses up one of the
  // 300.
  for (size_t i = 0; i < in_enrolments.size() && i < max_items; ++i) {
    const json& item = in_enrolments[i];
    auto id = resource_id(item);
    if (!id) continue;
    std::string status = "planned";
    if (const json* s = member(item, "status"); s && s->is_string()) {
      // A status outside these three falls back to planned, so the page meets no unknown value.
      if (*s == "in_progress" || *s == "completed" || *s == "planned") status = s->get<std::string>();
    }
    const json* linked = member(item, "linkedObjectiveId");
    // A completed course reports 100 whatever progressPct says; the other two states take the
    // rounded figure.
    enrolments.push_back(json{
        {"org_name", org_name(orgs, item)},
        {"title", clean_field(item, "title", 120).value_or(std::string(untitled))},
        {"status", status},
        {"progress_pct", status == "completed" ? 100 : progress(item)},
        {"linked", linked != nullptr && linked->is_string()},
        {"url", lms_resource_url(services.lms_origin, *id)},
    });
  }

  json suggestions = json::array();
  const json* suggestions_member = member(reply, "suggestions");
  const json& in_suggestions = suggestions_member && suggestions_member->is_array() ? *suggestions_member : empty;
  for (size_t i = 0; i < in_suggestions.size() && i < max_items; ++i) {
    const json& item = in_suggestions[i];
    auto id = resource_id(item);
    if (!id) continue;
    auto reason = clean_field(item, "reason", 240);
    suggestions.push_back(json{
        {"org_name", org_name(orgs, item)},
        {"title", clean_field(item, "title", 120).value_or(std::string(untitled))},
        {"reason", reason ? json(*reason) : json(nullptr)},
        {"chip", chip(item)},
        {"url", lms_resource_url(services.lms_origin, *id)},
    });
  }
  return json{{"enrolments", std::move(enrolments)}, {"orgs", std::move(names)},
              {"suggestions", std::move(suggestions)}};
}

json learning_load(const Services& services) {
  constexpr std::string_view section = "learning";
  HubCredentials credentials = hub_credentials(services, services.now());
  // Read after the credentials, whose renewal may take time, and before the request, so the
  // recorded time is never later than the moment the data was fetched.
  const uint64_t as_of = services.now();
  const auto& cache = services.cache_path;
  // Called on the spot, so that each early return inside still passes through the generation check
  // below.
  auto answer = [&]() -> json {
    if (!credentials.ready()) return hub_account_answer(credentials, cache, section);
    HubReply reply = hub_get(services, services.lms_origin + "/api/suite/learning", credentials.token);
    switch (reply.kind) {
      case HubReply::Kind::link_required:
        return hub_answer("link_required", "Sign in to Norv LMS with Norv ID once to see your learning here.");
      case HubReply::Kind::ambiguous_account:
        return hub_answer("ambiguous_account",
                          "More than one Norv LMS account uses this email. Ask your LMS admin to merge them.");
      case HubReply::Kind::unauthorized:
        return hub_answer("unauthorized", "Norv LMS did not accept this sign-in. Sign in again.");
      case HubReply::Kind::failed:
        return hub_offline_answer(fmt::format("Norv LMS is unreachable ({}).", reply.text), cache,
                                  *credentials.email, section);
      case HubReply::Kind::value: break;
    }
    const json& v = reply.value;
    // Stricter than learning_data, which takes a missing list as empty: without this check a reply
    // of the wrong shape would replace good cached data with an empty section.
    if (!v.is_object() || !v.contains("enrolments") || !v["enrolments"].is_array() || !v.contains("suggestions") ||
        !v["suggestions"].is_array()) {
      return hub_offline_answer("Norv LMS sent an answer this app does not understand.", cache, *credentials.email,
                                section);
    }
    json data = learning_data(services, v);
    // A refused write means the account moved on during the request, so the fetched data is
    // withheld as well, not just left out of the cache.
    if (!hub_cache_write_if_current(*services.store, cache, credentials, section, as_of, data)) {
      return hub_account_answer(HubCredentials{HubCredentials::Kind::changed}, cache, section);
    }
    return hub_answer("ok", std::nullopt, std::move(data), as_of, false);
  }();
  // Covers the answers that never reach the cache write, such as the offline one, where the
  // session may also have changed while the request ran.
  return hub_generation_check(std::move(answer), credentials.ready(), credentials.generation);
}

}  // namespace norv::hub
