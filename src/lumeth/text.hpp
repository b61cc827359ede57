#pragma once
// Text rules the assistant applies to what the page and the tools send.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::lumeth {

// The first count scalar values (an invalid byte counts as one), as
// utf8_char_count (base/text_clean.hpp) counts them.
std::string_view first_chars(std::string_view text, size_t count);
bool has_white_space(std::string_view text);
// A character below U+0020 or from U+007F to U+009F.
bool has_control_char(std::string_view text);

// An instant in whole seconds since 1970 (UTC) and nanoseconds, so that any
// year from 0000 to 9999 fits.
struct Rfc3339Instant {
  int64_t secs = 0;
  int64_t nanos = 0;
  auto operator<=>(const Rfc3339Instant&) const = default;
};

// An RFC 3339 date and time with its offset (Z or +hh:mm / -hh:mm),
// fractional seconds allowed; none for anything else.
std::optional<Rfc3339Instant> read_rfc3339(std::string_view text);
// The same as the clock's time, none also beyond the clock's range.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
// The instant comes after now.
bool rfc3339_after(const Rfc3339Instant& t, std::chrono::system_clock::time_point now);
// UTC with the offset "+00:00"; the fraction in 3, 6 or 9 digits, or none.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// The date in the computer's time zone, "%Y-%m-%d".
std::string local_date(std::chrono::system_clock::time_point t);

}  // namespace norv::lumeth
