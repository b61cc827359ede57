#pragma once
// The two hub sections: learning (the LMS) and connections (the goals
// product and the LMS, asked at once).
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "hub/hub.hpp"

namespace norv::hub {

// The body of learning_cmd: credentials, one request, the reply reduced to
// the page's shape, the cache, the answer.
json learning_load(const Services& services);
// The LMS reply reduced to {"enrolments","orgs","suggestions"}; a list
// that is missing or of another type counts as empty.
json learning_data(const Services& services, const json& reply);

json connections_load(const Services& services, const HubCredentials& credentials, uint64_t fetched_at,
                      const std::filesystem::path& cache_path);

// "corvel" asks the goals product, anything else the LMS.
HubReply connect_status_fetch(const Services& services, std::string_view service, std::string_view token);
// The active client ids (lower-cased), or the failure text for the user.
std::variant<std::set<std::string>, std::string> connect_status_parse(const HubReply& reply, std::string_view name);

}  // namespace norv::hub
