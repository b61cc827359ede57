// Accelerator texts and start-up links: plain text work, kept apart from the
// GTK code so it can be tested without a display.
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "platform/shell/gtk_shell.hpp"

#include "base/ascii.hpp"

namespace norv::shell {

namespace {

// The result is a view into the caller's text, so it lives only as long as that text does. The
// casts matter because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Modifier words, lower case, and keybinder's name for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> modifiers{{
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
    {"shift", "<Shift>"},
    {"ctrl", "<Control>"},
    {"control", "<Control>"},
    {"commandorcontrol", "<Control>"},
    {"cmdorctrl", "<Control>"},
    {"super", "<Super>"},
    {"meta", "<Super>"},
    {"cmd", "<Super>"},
    {"command", "<Super>"},
    {"win", "<Super>"},
}};

// Named keys, lower case, and their X keysym names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> named_keys{{
    {"space", "space"},         {"enter", "Return"},      {"return", "Return"},   {"tab", "Tab"},
    {"escape", "Escape"},       {"esc", "Escape"},        {"backspace", "BackSpace"},
    {"delete", "Delete"},       {"del", "Delete"},        {"insert", "Insert"},   {"home", "Home"},
    {"end", "End"},             {"pageup", "Page_Up"},    {"pagedown", "Page_Down"},
    {"up", "Up"},               {"down", "Down"},         {"left", "Left"},       {"right", "Right"},
    {"arrowup", "Up"},          {"arrowdown", "Down"},    {"arrowleft", "Left"},  {"arrowright", "Right"},
    {"plus", "plus"},           {"minus", "minus"},
}};

// Tries a single letter or digit first, then the named keys, then the function keys. Letters come
// back in lower case. An empty token matches none of these and gives nothing.
std::optional<std::string> key_name(std::string_view token) {
  std::string key = ascii_lower(token);
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key;
  for (const auto& [word, name] : named_keys) {
    if (key == word) return std::string(name);
  }
  // At most two digits reach stoi, so it cannot overflow. The number is written anew, which drops
  // a leading zero: "f05" becomes "F5", while "f0" and "f25" fall outside the range.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(key.substr(1));
    if (n >= 1 && n <= 24) return fmt::format("F{}", n);
  }
  return std::nullopt;
}

}  // namespace

// Every token but the last must be a modifier, and the last must be a key. "Ctrl + Shift+K" gives
// "<Control><Shift>k"; the modifiers stay in the order they were written.
Result<std::string> keybinder_accelerator(std::string_view accelerator) {
  auto bad = [&] { return fail(fmt::format("could not parse the shortcut \"{}\"", accelerator)); };
  std::vector<std::string_view> tokens;
  std::string_view rest = accelerator;
  while (true) {
    auto plus = rest.find('+');
    // Without a further plus sign the whole rest is the token, so the list is never empty and
    // tokens.back() below is valid. "Ctrl++" splits into "Ctrl" and two empty tokens and is
    // refused; that key has to be spelled "plus".
    tokens.push_back(trim(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  std::string out;
  std::vector<std::string_view> seen;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    std::string word = ascii_lower(tokens[i]);
    auto it = std::find_if(modifiers.begin(), modifiers.end(), [&](const auto& m) { return m.first == word; });
    if (it == modifiers.end()) return bad();
    // Duplicates are found by keybinder's name, not by the word typed, so "Ctrl+Control+K" is
    // refused too.
    if (std::find(seen.begin(), seen.end(), it->second) != seen.end()) return bad();
    seen.push_back(it->second);
    out += it->second;
  }
  auto key = key_name(tokens.back());
  if (!key) return bad();
  return out + *key;
}

// The scheme comes without its colon and is compared in any letter case, but the link is returned
// as written.
std::vector<std::string> links_of_scheme(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> links;
  if (scheme.empty()) return links;
  std::string prefix = ascii_lower(scheme) + ":";
  for (const auto& arg : args) {
    // Something must follow the colon: for the scheme "app", "APP:x" is a link and a bare "app:"
    // is not.
    if (arg.size() > prefix.size() && ascii_lower(std::string_view(arg).substr(0, prefix.size())) == prefix) {
      links.push_back(arg);
    }
  }
  return links;
}

}  // namespace norv::shell
