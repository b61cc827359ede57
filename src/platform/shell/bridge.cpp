/*
 * Supplies the scripts that carry calls, answers and events between a page and the native side,
 * and reads and judges the calls. A call starts at invoke in the page's world, crosses to the
 * bridge world as a document event and is posted on as a message; parse_message takes it apart and
 * call_allowed decides on it. The answer goes back through settle_script or settle_text_script,
 * which find the waiting promise by the call's id, and events go out through emit_script. The
 * native half keeps no state: pending calls and listeners live in the page's script.
 */
#include "platform/shell/bridge.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/json_outside.hpp"

namespace norv::shell::bridge {

namespace {

// The page's world. The two worlds share only the DOM, so a call crosses as
// a string in the detail of a document event that the bridge world hears.
constexpr std::string_view page_source = R"JS((function () {
  'use strict';
  if (window.__NORV__) return;
  // Taken now, before any page script can replace them.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var Event = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  var isArray = Array.isArray;
  var pending = new Map();
  var listeners = new Map();
  var nextCall = 1;
  var nextListener = 1;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var name = String(cmd);
      if (args === undefined || args === null) args = {};
      if (typeof args !== 'object' || isArray(args)) {
        reject('invalid args for command ' + name + ': expected an object');
        return;
      }
      var text;
      try {
        text = stringify({ id: nextCall, cmd: name, args: args });
      } catch (e) {
        reject('invalid args for command ' + name + ': ' + String(e));
        return;
      }
      // Posted on, the call grows to at most three bytes for each of its
      // characters; the native side refuses messages above 4 MiB unread.
      if (text.length > 1048576) {
        reject('invalid args for command ' + name + ': the call is larger than 1 MiB');
        return;
      }
      pending.set(nextCall, { resolve: resolve, reject: reject });
      nextCall += 1;
      dispatch(new Event('norv-bridge-call', { detail: text }));
    });
  }
  function listen(event, handler) {
    var name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listen needs a function');
    var key = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(key, handler);
    return Promise.resolve(function unlisten() {
      var set = listeners.get(name);
      if (set) set.delete(key);
    });
  }
  function settle(id, ok, payload) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(payload); else call.reject(payload);
  }
  // The answer arrives as the JSON text the native side wrote, so an
  // object's members keep the writer's order.
  function settleText(id, ok, text) {
    var payload;
    try {
      payload = parse(text);
    } catch (e) {
      ok = false;
      payload = 'the answer is not JSON: ' + String(e);
    }
    settle(id, ok, payload);
  }
  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; }, 0);
      }
    });
  }
  var api = {};
  Object.defineProperty(api, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(api, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(api, '__settle', { value: settle });
  Object.defineProperty(api, '__settleText', { value: settleText });
  Object.defineProperty(api, '__emit', { value: emit });
  Object.freeze(api);
  Object.defineProperty(window, '__NORV__', { value: api, enumerable: false, configurable: false, writable: false });
})();
)JS";

// The bridge world: the only place that can reach the message handler.
constexpr std::string_view world_source = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.norv;
  if (!port) return;
  document.addEventListener('norv-bridge-call', function (event) {
    var call = event.detail;
    if (typeof call !== 'string') return;
    port.postMessage(JSON.stringify({ call: call, origin: String(location.origin), top: window.top === window }));
  }, true);
})();
)JS";

// The descriptor names neither writable nor configurable, and both default to false, so page
// scripts can read the marker but not reassign or redefine it.
constexpr std::string_view software_paint_source =
    "Object.defineProperty(window, '__NORV_PAINT__', { value: 'software', enumerable: false });\n";

}  // namespace

// The three getters hand out views of string constants, which stay valid for the whole run of the
// program.
std::string_view page_script() { return page_source; }
std::string_view world_script() { return world_source; }
std::string_view software_paint_script() { return software_paint_source; }

// There are two layers of JSON. The outer one is written by the bridge world and says where the
// call came from; the inner one is text from the page. Origin and top are taken from the outer
// layer only, so an "origin" member the page puts into its call has no effect. A missing member or
// a wrong type refuses the whole message.
std::optional<Call> parse_message(std::string_view text) {
  if (text.size() > max_message_bytes) return std::nullopt;
  auto outer = parse_outside_json(text);
  if (!outer.is_object()) return std::nullopt;
  auto call_it = outer.find("call");
  auto origin_it = outer.find("origin");
  auto top_it = outer.find("top");
  if (call_it == outer.end() || !call_it->is_string()) return std::nullopt;
  if (origin_it == outer.end() || !origin_it->is_string()) return std::nullopt;
  if (top_it == outer.end() || !top_it->is_boolean()) return std::nullopt;

  auto inner = parse_outside_json(call_it->get_ref<const std::string&>());
  if (!inner.is_object()) return std::nullopt;
  auto id = inner.find("id");
  auto cmd = inner.find("cmd");
  // The id stays JSON, because the answer has to repeat it with its type: the page keeps pending
  // calls in a Map, where 7 and "7" are different keys. A fraction such as 1.5 is refused.
  if (id == inner.end() || !(id->is_number_integer() || id->is_string())) return std::nullopt;
  if (cmd == inner.end() || !cmd->is_string()) return std::nullopt;
  Call call;
  call.id = std::move(*id);
  call.command = std::move(cmd->get_ref<std::string&>());
  auto args = inner.find("args");
  // Missing and null both become an empty object, which keeps the promise that Call::args is an
  // object. An array or a plain value refuses the call.
  if (args == inner.end() || args->is_null()) {
    call.args = nlohmann::json::object();
  } else if (args->is_object()) {
    call.args = std::move(*args);
  } else {
    return std::nullopt;
  }
  call.origin = origin_it->get<std::string>();
  call.top = top_it->get<bool>();
  return call;
}

std::string origin_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = uri.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information ends at the last at sign, so "a@b@host" leaves "host". Leaving it in would
  // make the result differ from the origin a browser reports.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its colons.
  auto port_colon = authority.rfind(':');
  // A closing bracket after the last colon means the colon belongs to the address: "[::1]" stays
  // whole, while "[::1]:8080" splits off the port "8080".
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return {};
  std::string s = ascii_lower(scheme);
  // Browsers leave the default port out of location.origin, so it is dropped here as well;
  // otherwise two spellings of one origin would compare as different.
  if ((s == "https" && port == "443") || (s == "http" && port == "80")) port = {};
  std::string out = s + "://" + ascii_lower(host);
  if (!port.empty()) out += ":" + std::string(port);
  return out;
}

bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

// Two independent statements about the origin must agree with the app: the address of the view,
// and what the frame reported in the message. Plugin commands are turned away first, so listing a
// window in invoke_windows does not open them to it.
bool call_allowed(const Call& call, std::string_view window, std::string_view view_uri,
                  std::string_view app_origin, const std::vector<std::string>& invoke_windows) {
  if (is_plugin_command(call.command)) return false;
  if (std::find(invoke_windows.begin(), invoke_windows.end(), window) == invoke_windows.end()) return false;
  // The view's origin is compared exactly, so app_origin must already have the form origin_of
  // writes. The test for empty matters: origin_of returns an empty string for pages without a
  // host, and those would otherwise match an empty app_origin.
  if (app_origin.empty() || origin_of(view_uri) != app_origin) return false;
  return call.top && ascii_iequals(call.origin, app_origin);
}

// The -1 keeps the text on one line and the third argument escapes everything outside ASCII. With
// the library's default error handler, invalid UTF-8 in a value would throw instead.
std::string script_value(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Doubled braces are fmt's way to write a single one. The script does nothing in a document that
// has no bridge, and the page ignores an id that is no longer pending.
std::string settle_script(const nlohmann::json& id, bool ok, const nlohmann::json& payload) {
  return fmt::format("(function (b) {{ if (b) b.__settle({}, {}, {}); }})(window.__NORV__);", script_value(id),
                     ok ? "true" : "false", script_value(payload));
}

// The answer travels as a string literal that the page parses itself. Reading it into
// nlohmann::json first would sort the members, turning {"b":1,"a":2} into {"a":2,"b":1}. Text that
// is not JSON rejects the call even when ok is true.
std::string settle_text_script(const nlohmann::json& id, bool ok, std::string_view payload_json) {
  return fmt::format("(function (b) {{ if (b) b.__settleText({}, {}, {}); }})(window.__NORV__);", script_value(id),
                     ok ? "true" : "false", script_value(nlohmann::json(std::string(payload_json))));
}

// The name must equal the one given to listen, letter for letter. An event without listeners is
// dropped, not kept for later ones.
std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  return fmt::format("(function (b) {{ if (b) b.__emit({}, {}); }})(window.__NORV__);",
                     script_value(nlohmann::json(std::string(event))), script_value(payload));
}

}  // namespace norv::shell::bridge
