#pragma once
// The kit scheme's server: the two pages and the small JSON routes, as a
// function from request to response that needs no display.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/kit/kit.hpp"

namespace norv::updater {

struct KitRequest {
  std::string label;  // the requesting webview's window
  std::string method = "GET";
  std::string uri;    // "norvkit://localhost/api/state?x=1"
};

struct KitResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;
};

bool is_kit_window(std::string_view label);

// Names and values decoded as query_decode (base/percent.hpp) does.
std::map<std::string, std::string> parse_query(std::string_view query);

// The page policy with the kit scheme in connect-src.
std::string kit_page_policy(std::string_view scheme);

std::string update_endpoint_text(const Kit& kit);
std::string ui_state_json(const Kit& kit);
std::string diagnostics_text(const Kit& kit);
void set_pref(Kit& kit, std::string_view key, std::string_view value);
void open_logs_folder(Kit& kit);
void clear_main_webview(Kit& kit);

// Main thread (window operations go straight to the host).
KitResponse handle_kit_request(const std::shared_ptr<Kit>& kit, const KitRequest& request);

}  // namespace norv::updater
