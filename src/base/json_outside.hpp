#pragma once
// Generic JSON from outside (servers, the page, files another program may
// write) read into nlohmann values. Its own parser keeps no depth bound and
// copying or describing a deep tree recurses, so text nested deeper than the
// shared reader allows is refused before it is parsed.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"

namespace norv {

// Whether no array or object in the text lies more than `limit` levels deep.
// Strings are skipped, so brackets inside them do not count; text that is
// not JSON at all may pass and is left to the parser to refuse.
bool json_depth_within(std::string_view text, size_t limit = json_max_depth);

// The value of the whole text; a discarded value when it is not JSON or is
// nested deeper than json_max_depth.
nlohmann::json parse_outside_json(std::string_view text);

}  // namespace norv
