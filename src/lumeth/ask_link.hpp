#pragma once
// Ask deep links: "norvsuite://ask/" followed by one product key.
#include <array>
#include <optional>
#include <string_view>

namespace norv::lumeth {

inline constexpr std::string_view ask_link_prefix = "norvsuite://ask/";

// The product keys, in the order they are compared.
inline constexpr std::array<std::string_view, 8> ask_link_keys = {
    "vossik", "tavro", "kemto", "quillary", "brenic", "dravi", "quorvane", "oskarn",
};

// The key of an exact ask link, taken from the table above (never a view of
// the link itself, so nothing of the link reaches a script), or none.
std::optional<std::string_view> parse_ask_link(std::string_view url);

}  // namespace norv::lumeth
