#include <algorithm>

#include <fmt/format.h>
#include <glib.h>

#include "core/desktop_app.hpp"
#include "lumeth/ask_link.hpp"

namespace norv::core {

namespace {

std::string context_script(std::string_view key) {
  // The key is one of the parser's own constants, lower-case letters only.
  return fmt::format("window.Lumeth?.context('{}')", key);
}

// What a URL parser percent-encodes after the authority: controls, space,
// quotes, angle brackets, backtick, braces and every non-ASCII byte.
bool needs_encoding(unsigned char c) {
  return c < 0x21 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c >= 0x7F;
}

// Characters no host may hold, whatever the scheme ('%' is checked apart).
bool forbidden_in_host(unsigned char c) {
  static constexpr std::string_view forbidden = " #/:<>?@[\\]^|";
  return c < 0x20 || c == 0x7F || forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool needs_host(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp"}) {
    if (scheme == s) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
  // Surrounding spaces and control characters go, and so do tabs and line
  // breaks anywhere, as a URL parser does.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  // The authority is left as written, for the parser to judge; what follows
  // it is percent-encoded where a URL parser would.
  size_t colon = input.find(':');
  if (colon == std::string::npos) return std::nullopt;
  size_t rest = colon + 1;
  if (input.compare(rest, 2, "//") == 0) {
    rest = input.find_first_of("/?#", rest + 2);
    if (rest == std::string::npos) rest = input.size();
  }
  std::string encoded = input.substr(0, rest);
  for (size_t i = rest; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    if (needs_encoding(c)) encoded += fmt::format("%{:02X}", c);
    else encoded.push_back(static_cast<char>(c));
  }

  // Percent-encoding is kept as written; the parser checks the grammar, the
  // port and IPv6 literals, lowers the scheme and removes dot segments.
  GError* error = nullptr;
  GUri* uri = g_uri_parse(encoded.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<std::string> out;
  const char* host = g_uri_get_host(uri);
  std::string_view host_text = host ? host : "";
  bool ip_literal = host_text.find(':') != std::string_view::npos;  // validated by the parser
  bool host_ok = ip_literal || std::none_of(host_text.begin(), host_text.end(),
                                            [](char c) { return forbidden_in_host(static_cast<unsigned char>(c)); });
  if (host_ok && !(needs_host(g_uri_get_scheme(uri)) && host_text.empty())) {
    gchar* written = g_uri_to_string(uri);
    out = written;
    g_free(written);
  }
  g_uri_unref(uri);
  return out;
}

void DesktopApp::apply_startup_links(const std::vector<std::string>& links) {
  std::optional<std::string_view> key;
  for (const auto& link : links) {
    if ((key = lumeth::parse_ask_link(link))) break;
  }
  std::lock_guard lock(pending_mutex_);
  pending_assistant_context_ = key;
}

void DesktopApp::on_deep_link(const std::vector<std::string>& urls) {
  // One address that is not a URL spoils the whole event.
  std::vector<std::string> normalized;
  for (const auto& u : urls) {
    auto n = normalize_url(u);
    if (!n) return;
    normalized.push_back(std::move(*n));
  }
  const std::string label(context::main_window_label);
  // Whether the page is there is known once for the event: a window that the
  // first link of it creates has no page yet, so later keys wait as well.
  const bool existed = shell_.window_exists(label);
  for (const auto& url : normalized) {
    auto key = lumeth::parse_ask_link(url);
    if (!key) continue;
    if (existed) {
      (void)shell_.eval_script(label, context_script(*key));
    } else {
      std::lock_guard lock(pending_mutex_);
      pending_assistant_context_ = key;
    }
    show_main_window();
  }
}

void DesktopApp::on_page_load(const std::string& window, const std::string&) {
  // Only the page of main has the assistant: a request left for it must not
  // be spent on another window's page.
  if (window != context::main_window_label) return;
  if (open_assistant_pending_.exchange(false)) (void)shell_.eval_script(window, open_assistant_script);
  std::lock_guard lock(pending_mutex_);
  if (auto key = std::exchange(pending_assistant_context_, std::nullopt)) {
    (void)shell_.eval_script(window, context_script(*key));
  }
}

}  // namespace norv::core
