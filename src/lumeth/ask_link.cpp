/*
 * Accepts a link only when the prefix is followed by exactly one table key; a trailing slash or
 * query fails.
 */
#include "lumeth/ask_link.hpp"

namespace norv::lumeth {

std::optional<std::string_view> parse_ask_link(std::string_view url) {
  if (url.size() <= ask_link_prefix.size() || !url.starts_with(ask_link_prefix)) return std::nullopt;
  std::string_view rest = url.substr(ask_link_prefix.size());
  for (std::string_view key : ask_link_keys) {
    if (rest == key) return key;
  }
  return std::nullopt;
}

}  // namespace norv::lumeth
