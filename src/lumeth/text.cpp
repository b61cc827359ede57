/*
 * Cuts and checks UTF-8 text and converts between RFC 3339 strings, clock readings and instants.
 * Reading runs a cursor over the string through small helpers, checks the ranges, then turns the
 * date into a day count and takes off the offset. Instants stay in whole seconds plus nanoseconds
 * until a caller needs a clock value, because the clock covers fewer years than the format. No
 * state is kept between calls; only the local date depends on the computer's time zone setting.
 */
#include "lumeth/text.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/text_clean.hpp"
#include "base/utf8.hpp"

namespace norv::lumeth {

namespace {

// Takes exactly count digits: "7" fails where two are asked for. The cursor i moves only on
// success, while out may hold a partial value after a failure.
bool read_digits(std::string_view s, size_t& i, size_t count, int& out) {
  if (i + count > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += count;
  return true;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so the leap day falls at its end and needs no special case.
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month must already be 1 to 12, as it indexes the table.
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// A clock reading as whole seconds since 1970 and the nanoseconds after
// them (0 to 999,999,999, also before 1970).
Rfc3339Instant whole_seconds_and_nanos(std::chrono::system_clock::time_point t) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder. One
  // nanosecond before 1970 gives 0 and -1, which becomes second -1 with 999,999,999 nanoseconds.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return Rfc3339Instant{secs, frac};
}

}  // namespace

std::string_view first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  // Steps over whole characters, so the cut does not split one; a shorter text comes back entire.
  for (size_t n = 0; n < count && i < text.size(); ++n) i += utf8_char_at(text, i).size;
  return text.substr(0, i);
}

bool has_white_space(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = utf8_char_at(text, i);
    if (is_unicode_white_space(c.value)) return true;
    i += c.size;
  }
  return false;
}

bool has_control_char(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = utf8_char_at(text, i);
    if (is_control_char(c.value)) return true;
    i += c.size;
  }
  return false;
}

std::optional<Rfc3339Instant> read_rfc3339(std::string_view s) {
  size_t i = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(s, i, 4, year) || !expect(s, i, '-') || !read_digits(s, i, 2, month) || !expect(s, i, '-') ||
      !read_digits(s, i, 2, day)) {
    return std::nullopt;
  }
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't')) return std::nullopt;
  ++i;
  if (!read_digits(s, i, 2, hour) || !expect(s, i, ':') || !read_digits(s, i, 2, minute) || !expect(s, i, ':') ||
      !read_digits(s, i, 2, second)) {
    return std::nullopt;
  }
  // The month is tested before days_in_month is called, which relies on it. Second 60 is let
  // through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is cut, not rounded. Shorter
      // ones are scaled up below: ".5" becomes 500,000,000.
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (size_t k = digits; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return std::nullopt;  // the offset is required
  int64_t offset_secs = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!read_digits(s, i, 2, oh) || !expect(s, i, ':') || !read_digits(s, i, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, hence the subtraction later: 12:00+02:00
    // is 10:00 UTC.
    offset_secs = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // A leap second counts as the first second of the next minute.
  int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_secs;
  return Rfc3339Instant{secs, nanos};
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  auto t = read_rfc3339(s);
  if (!t) return std::nullopt;
  using Clock = std::chrono::system_clock;
  // The clock counts in nanoseconds: beyond about 292 years from 1970 it wraps.
  constexpr int64_t limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  // The second taken off the limit leaves room for the nanoseconds added below.
  if (t->secs > limit || t->secs < -limit) return std::nullopt;
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t->secs) + std::chrono::nanoseconds(t->nanos)));
}

// Compares as instants, seconds first and then nanoseconds, so a year beyond the clock's range
// still compares correctly.
bool rfc3339_after(const Rfc3339Instant& t, std::chrono::system_clock::time_point now) {
  return t > whole_seconds_and_nanos(now);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  const auto [secs, frac] = whole_seconds_and_nanos(t);
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Picks the shortest of the three widths that loses nothing: 250,000,000 gives ".250" and
    // 1,500 gives ".000001500".
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += "+00:00";
  return out;
}

std::string local_date(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace norv::lumeth
