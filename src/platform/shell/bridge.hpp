#pragma once
// The display-free half of the invoke bridge: the scripts injected into
// pages, the reading of a call message and the gate in front of the invoke
// handler, and the scripts that carry answers and events back. Every native
// value reaches a script as JSON text, never spliced in raw.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norv::shell::bridge {

// Script message handler and the isolated script world it lives in: the
// page's own scripts (and every frame) cannot reach it.
inline constexpr const char* message_handler = "norv";
inline constexpr const char* script_world = "norv-bridge";

// Runs in the page's world of the top frame: defines window.__NORV__.
std::string_view page_script();
// Runs in the bridge world of the top frame: forwards calls to the native side.
std::string_view world_script();
// Runs in the page's world of the top frame of a view that paints without
// compositing: window.__NORV_PAINT__ is then "software".
std::string_view software_paint_script();

struct Call {
  nlohmann::json id;  // a number or a string chosen by the page
  std::string command;
  nlohmann::json args;  // always an object
  std::string origin;  // location.origin as the frame reported it
  bool top = false;  // window.top === window as the frame reported it
};

// The largest message read; a longer one is refused unread. The page's
// script refuses calls that could grow past it.
inline constexpr size_t max_message_bytes = 4 * 1024 * 1024;

// Reads what world_script() posts; nothing when it is not such a message,
// when it is longer than max_message_bytes or nested deeper than the shared
// JSON reader allows.
std::optional<Call> parse_message(std::string_view text);

// "scheme://host[:port]" of an absolute address, scheme and host in lower
// case; empty when the address has no host.
std::string origin_of(std::string_view uri);

// A command of one of the shell's plugins ("plugin:updater|check"). None
// is granted to any page.
bool is_plugin_command(std::string_view command);

// Whether a call may reach the invoke handler: it is no plugin command, the
// window is one of invoke_windows, the view shows the app origin, and the
// frame says it is the top frame of that same origin.
bool call_allowed(const Call& call, std::string_view window, std::string_view view_uri,
                  std::string_view app_origin, const std::vector<std::string>& invoke_windows);

// JSON text that is also a safe script expression (ASCII only; invalid UTF-8
// replaced).
std::string script_value(const nlohmann::json& value);

// Settles the page's pending call id.
std::string settle_script(const nlohmann::json& id, bool ok, const nlohmann::json& payload);
// Settles it with an answer already written as JSON text, which reaches the
// page unchanged (members in the writer's order).
std::string settle_text_script(const nlohmann::json& id, bool ok, std::string_view payload_json);
// Delivers a named event to the page's listeners.
std::string emit_script(std::string_view event, const nlohmann::json& payload);

}  // namespace norv::shell::bridge
