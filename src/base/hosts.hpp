#pragma once
// Every built-in service origin, in one place. Each is an https origin
// without a trailing slash.
#include <string_view>

namespace norv::hosts {

// The registrable domain every built-in service lives under.
inline constexpr std::string_view maker_domain = "norv.digital";

inline constexpr std::string_view catalog_mirror = "https://apps.norv.digital";
inline constexpr std::string_view suite_site = "https://suite.norv.digital";
inline constexpr std::string_view release_storage = "https://storage.norv.digital";
inline constexpr std::string_view norv_id = "https://id.norv.digital";
inline constexpr std::string_view lms = "https://learn.norv.digital";
inline constexpr std::string_view goals = "https://goals.norv.digital";
inline constexpr std::string_view web_app = "https://app.norv.digital";
inline constexpr std::string_view ai_gateway = "https://ai.norv.digital";
inline constexpr std::string_view statistics = "https://stats.norv.digital";
inline constexpr std::string_view mcp_server = "https://mcp.norv.digital";
inline constexpr std::string_view library_site = "https://library.norv.digital";
inline constexpr std::string_view design_lab = "https://lab.norv.digital";
inline constexpr std::string_view self_update = "https://updates.norv.digital";

// Host names alone, for the places that compose "https://" + host.
constexpr std::string_view host_of(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  return origin.starts_with(scheme) ? origin.substr(scheme.size()) : origin;
}

}  // namespace norv::hosts
