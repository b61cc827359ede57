/*
 * Answers the requests that the updater's own pages make over the kit scheme. handle_kit_request
 * splits the address, refuses callers and forms it does not accept, and then picks the route by
 * exact path. Routes that change something act on the shared Kit first and build their answer
 * afterwards, so a page sees the resulting state. Preferences and status are read through
 * snapshots, and preferences are changed through update_prefs.
 */
#include "updater/ui/routes.hpp"

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "base/percent.hpp"
#include "updater/ui/pages.hpp"
#include "updater/ui/windows.hpp"
#include "updater/update/check.hpp"
#include "updater/update/install.hpp"

namespace norv::updater {

namespace {

constexpr std::string_view architecture = "x86_64";
constexpr std::string_view build_profile = "release";

KitResponse forbidden_response() { return KitResponse{403, {{"Content-Type", "text/plain"}}, "forbidden"}; }

KitResponse not_found_response() { return KitResponse{404, {}, "not found"}; }

// The no-store header keeps the webview from answering a later state request out of its cache.
KitResponse json_response(std::string body) {
  return KitResponse{200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(body)};
}

KitResponse html_response(const Kit& kit, std::string_view page) {
  return KitResponse{200,
                     {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", kit_page_policy(kit.options.scheme)},
                      {"X-Content-Type-Options", "nosniff"}},
                     std::string(page)};
}

// The host is unset when the address has no "://", which differs from one that is present but
// empty.
struct Address {
  std::optional<std::string> host;
  std::string path;
  std::string query;
};

Address split_address(std::string_view uri) {
  Address a;
  uri = uri.substr(0, uri.find('#'));
  std::string_view rest = uri;
  if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    rest = uri.substr(scheme_end + 3);
    // A query may follow the host directly, so "?" ends the host just as "/" does.
    size_t end = rest.find_first_of("/?");
    a.host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  } else if (auto colon = uri.find(':'); colon != std::string_view::npos) {
    rest = uri.substr(colon + 1);
  }
  size_t q = rest.find('?');
  a.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) a.query = std::string(rest.substr(q + 1));
  if (a.path.empty()) a.path = "/";
  return a;
}

// An unset value becomes null, so the key is still present for the page.
nlohmann::json opt_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
nlohmann::json opt_int(const std::optional<int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

// Compares names with exact case and returns the first match; a missing header and an empty one
// look the same.
std::string KitResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

bool is_kit_window(std::string_view label) { return label == settings_window_label || label == progress_window_label; }


// "a=1&&b&a=2" gives a as "2" and b as an empty string: the empty piece is skipped, a piece
// without "=" has an empty value, and the later a wins.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // Decoding comes after the split, so an encoded "&" or "=" stays part of its key or value.
    std::string key = query_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : query_decode(piece.substr(eq + 1));
    out[key] = std::move(value);  // a later value replaces an earlier
  }
  return out;
}

// What is not named falls back to 'none', images and fonts for example. Scripts and styles run
// inline and cannot be loaded from an address, and the page's requests may go to its own origin
// and the kit scheme.
std::string kit_page_policy(std::string_view scheme) {
  return fmt::format(
      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self' {}:; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      scheme);
}

// Shows the first endpoint when several are configured.
std::string update_endpoint_text(const Kit& kit) {
  if (kit.app.endpoints.empty()) return "(none configured)";
  return kit.app.endpoints.front();
}

std::string ui_state_json(const Kit& kit) {
  const Prefs p = prefs_snapshot(kit);
  const UpdateStatus st = status_snapshot(kit);
  // The switch shows what is registered, whatever the file says.
  const bool at_login = kit.services.opens_at_login ? kit.services.opens_at_login() : p.launchAtLogin;
  // nlohmann::json sorts its keys, so the order written here does not matter, unlike the
  // ordered_json of the preferences file.
  nlohmann::json prefs = {
      {"appearance", p.appearance},          {"autoCheck", p.autoCheck},
      {"lastChecked", opt_int(p.lastChecked)}, {"launchAtLogin", at_login},
      {"pendingVersion", opt_text(p.pendingVersion)}, {"snoozedUntil", opt_int(p.snoozedUntil)},
      {"snoozedVersion", opt_text(p.snoozedVersion)},
  };
  nlohmann::json status = {{"downloaded", st.downloaded}, {"message", st.message}, {"phase", st.phase},
                           {"total", st.total},           {"version", opt_text(st.version)}};
  nlohmann::json state = {
      {"appName", kit.app.product_name},
      {"build", fmt::format("{} · {}", architecture, build_profile)},
      {"endpoint", update_endpoint_text(kit)},
      {"identifier", kit.app.identifier},
      {"prefs", std::move(prefs)},
      {"showSignOut", kit.options.show_sign_out},
      {"status", std::move(status)},
      {"version", kit.app.version},
  };
  return compact_json(state);
}

std::string diagnostics_text(const Kit& kit) {
  const Prefs p = prefs_snapshot(kit);
  std::string logs = kit.services.logs_folder ? kit.services.logs_folder->string() : "unavailable";
  std::string prefs_path = kit.prefs_path.empty() ? "unavailable" : kit.prefs_path.string();
  return fmt::format(
      "{} {}\nidentifier: {}\nbuild: {} · {}\nupdate endpoint: {}\nauto-check: {}\nlast checked: {}\npending update: "
      "{}\nprefs: {}\nlogs: {}\nos: {} {}",
      kit.app.product_name, kit.app.version, kit.app.identifier, architecture, build_profile, update_endpoint_text(kit),
      p.autoCheck ? "true" : "false", p.lastChecked ? std::to_string(*p.lastChecked) : "never",
      p.pendingVersion.value_or("none"), prefs_path, logs, "windows", architecture);
}

// Unknown keys change nothing. For the switches "true" and "1" mean on and any other text means
// off, so "yes" is off; an appearance other than "light" or "dark" is stored as "system".
void set_pref(Kit& kit, std::string_view key, std::string_view value) {
  const bool truth = value == "true" || value == "1";
  if (key == "autoCheck") {
    update_prefs(kit, [&](Prefs& p) { p.autoCheck = truth; });
  } else if (key == "appearance") {
    std::string chosen = value == "light" ? "light" : value == "dark" ? "dark" : "system";
    update_prefs(kit, [&](Prefs& p) { p.appearance = chosen; });
    apply_appearance(kit, chosen);
  } else if (key == "launchAtLogin") {
    // The registration is the truth; the file keeps what it ended as.
    auto& services = kit.services;
    if (services.set_open_at_login) {
      if (auto done = services.set_open_at_login(truth); !done) {
        print_line(services.err, fmt::format("[norv-updater] open at login: {}", done.error()));
      }
    }
    // Read back after the attempt, whether or not it succeeded: if switching on fails and nothing
    // is registered, the file gets false. Without a way to ask, false is stored as well.
    const bool registered = services.opens_at_login && services.opens_at_login();
    update_prefs(kit, [registered](Prefs& p) { p.launchAtLogin = registered; });
  }
}

void open_logs_folder(Kit& kit) {
  if (!kit.services.logs_folder) return;
  std::error_code ec;
  // Created first, so there is a folder to open even before a log has been written. An error is
  // ignored.
  std::filesystem::create_directories(*kit.services.logs_folder, ec);
  if (kit.services.open_folder) kit.services.open_folder(*kit.services.logs_folder);
}

void clear_main_webview(Kit& kit) {
  std::shared_ptr<UpdaterHost> host = kit.services.host;
  const std::string main = kit.options.main_window;
  if (!host || !host->window_exists(main)) return;
  // The page's own storage is emptied from inside it first: a write the
  // page made shortly before may not have reached the data store yet, and
  // would land there again after the store's clear. The page loads again
  // only once the store's clear has finished.
  (void)host->eval_script(main, "try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}");
  // Holds its own copies of the host, the label and the error output, because it can run after
  // this function has returned. A failed clear is reported, and the page is still reloaded and
  // shown.
  auto finish = [host, main, err = kit.services.err](Status cleared) {
    if (!cleared) print_line(err, fmt::format("[norv-updater] clear browsing data failed: {}", cleared.error()));
    (void)host->eval_script(main, "location.reload()");
    (void)host->show_and_focus(main);
  };
  // A clear that could not start does not call finish, so it is called here; either way the page
  // loads again.
  if (auto started = host->clear_browsing_data(main, finish); !started) finish(started);
}

// The window label is checked before anything else, so a request from a foreign window has no
// effect beyond the printed line. Then come the method and the host, and an unknown path ends as
// 404.
KitResponse handle_kit_request(const std::shared_ptr<Kit>& kit, const KitRequest& request) {
  const Address address = split_address(request.uri);
  if (!is_kit_window(request.label)) {
    print_line(kit->services.err,
               fmt::format("[norv-updater] refused {} from webview '{}' — the kit scheme is only for its own windows",
                           address.path, request.label));
    return forbidden_response();
  }
  if (request.method != "GET") return forbidden_response();
  // Addresses with no host or an empty one pass, as does "localhost"; any other host is refused.
  if (address.host && !address.host->empty() && *address.host != "localhost") return forbidden_response();
  const auto query = parse_query(address.query);
  // A missing parameter reads as empty text, so "/api/set" without a key changes nothing and still
  // returns the state.
  auto param = [&](const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string& path = address.path;
  if (path == "/" || path == "/settings.html") return html_response(*kit, kit_page("settings.html").value_or(""));
  if (path == "/progress.html") return html_response(*kit, kit_page("progress.html").value_or(""));
  if (path == "/api/state") return json_response(ui_state_json(*kit));
  if (path == "/api/set") {
    set_pref(*kit, param("key"), param("value"));
    return json_response(ui_state_json(*kit));
  }
  if (path == "/api/check") {
    spawn_update_check(kit, true, false);
    return json_response(ui_state_json(*kit));
  }
  if (path == "/api/logs") {
    open_logs_folder(*kit);
    return json_response(R"({"ok":true})");
  }
  if (path == "/api/copy") {
    // Copied here: the page's own clipboard write would come after this
    // answer, outside the click, and the webview refuses it then.
    std::string text = diagnostics_text(*kit);
    // False without a host or when the clipboard refuses; the text is in the answer in both cases.
    bool copied = kit->services.host && kit->services.host->set_clipboard_text(text);
    return json_response(compact_json(nlohmann::json{{"copied", copied}, {"ok", true}, {"text", std::move(text)}}));
  }
  if (path == "/api/signout") {
    clear_main_webview(*kit);
    return json_response(R"({"ok":true})");
  }
  if (path == "/api/close") {
    std::string window = param("window");
    auto& host = kit->services.host;
    // Limited to the updater's own windows, so this route cannot close the main window. A name
    // that is refused or not open still gets the ok answer.
    if (host && is_kit_window(window) && host->window_exists(window)) (void)host->close_window(window);
    return json_response(R"({"ok":true})");
  }
  return not_found_response();
}

}  // namespace norv::updater
