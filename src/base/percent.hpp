#pragma once
// Percent-escapes in addresses: one decoder for paths and query strings.
#include <string>
#include <string_view>

namespace norv {

// Each %XX (two hexadecimal digits) becomes its byte; a "%" not followed by
// two digits stays as it is. The bytes come back unchecked.
std::string percent_decode(std::string_view text);

// A query-string name or value: "+" is a space, then %XX as above; bytes
// that are not UTF-8 become U+FFFD.
std::string query_decode(std::string_view text);

}  // namespace norv
