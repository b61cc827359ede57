#include <fmt/format.h>

#include "core/desktop_app.hpp"
#include "lumeth/ask_link.hpp"

namespace norv::core {

namespace {

std::string context_script(std::string_view key) {
  // The key is one of the parser's own constants, lower-case letters only.
  return fmt::format("window.Lumeth?.context('{}')", key);
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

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

  size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  std::string_view rest = std::string_view(input).substr(colon + 1);
  static constexpr std::string_view special[] = {"http", "https", "ws", "wss", "ftp", "file"};
  bool is_special = false;
  for (auto s : special) is_special = is_special || out == s;
  if (is_special && out != "file") {
    // These need a host.
    std::string_view after = rest;
    while (!after.empty() && (after.front() == '/' || after.front() == '\\')) after.remove_prefix(1);
    if (after.empty() || after.find_first_of("/?#\\") == 0) return std::nullopt;
  }
  out.push_back(':');
  for (unsigned char c : rest) {
    bool encode = c < 0x21 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' || c >= 0x7F;
    if (encode) out += fmt::format("%{:02X}", c);
    else out.push_back(static_cast<char>(c));
  }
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
