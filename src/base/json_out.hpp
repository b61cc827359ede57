#pragma once
// The pretty form every record is printed in: two-space indent, UTF-8 kept,
// invalid UTF-8 replaced by U+FFFD, only quote, backslash and control
// characters escaped.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"  // to_valid_utf8, which the printers apply

namespace norv {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// A text member that may be absent: the text, or null.
inline ordered_json text_or_null(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Pretty form with one trailing newline.
std::string pretty_json(const ordered_json& value);
std::string pretty_json(const json& value);

// Compact form, as sent to peers and to the page.
std::string compact_json(const ordered_json& value);
std::string compact_json(const json& value);

}  // namespace norv
