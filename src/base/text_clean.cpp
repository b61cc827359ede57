/*
 * Applies Unicode rules to UTF-8 text: counting, case mapping, trimming, cleaning and masking.
 * for_each_char splits the text into characters for most of these, while case mapping goes through
 * an ICU string and back. clean_field builds on clean_text to read one member of a JSON object.
 */
#include "base/text_clean.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/json_out.hpp"
#include "base/utf8.hpp"

namespace norv {

namespace {

constexpr std::string_view ellipsis = "\u2026";

// Each maximal valid sequence as one character; an invalid byte as U+FFFD.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  // The step is the size of the piece found, so the callback gets both the scalar value and a view
  // into the original bytes.
  for (size_t i = 0; i < s.size();) {
    Utf8Char c = utf8_char_at(s, i);
    f(c.value, s.substr(i, c.size));
    i += c.size;
  }
}

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for_each_char(text, [&](char32_t c, std::string_view) { out += c; });
  return out;
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for_each_char(text, [&](char32_t, std::string_view) { ++count; });
  return count;
}

std::string unicode_lower(std::string_view text) {
  // Invalid bytes are replaced before the text goes to ICU.
  auto u = to_icu(to_valid_utf8(text));
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string unicode_upper(std::string_view text) {
  auto u = to_icu(to_valid_utf8(text));
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_white_space(std::string_view text) {
  // begin at text.size() means no visible character has been seen yet; all-blank text leaves it
  // there and yields an empty view.
  size_t begin = text.size(), end = 0;
  for_each_char(text, [&](char32_t c, std::string_view piece) {
    // An invalid byte comes as U+FFFD, which is no white space.
    if (is_unicode_white_space(c)) return;
    size_t at = static_cast<size_t>(piece.data() - text.data());
    if (begin == text.size()) begin = at;
    end = at + piece.size();
  });
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// The trimmed view points into a temporary, so it is copied into a string before that temporary
// ends.
std::string trim_unicode_white_space(std::string_view text) { return std::string(trim_white_space(to_valid_utf8(text))); }

std::string clean_text(std::string_view text, size_t limit) {
  std::string valid = to_valid_utf8(text);
  std::string joined;
  joined.reserve(valid.size());
  bool pending_space = false;
  size_t count = 0;
  for_each_char(valid, [&](char32_t c, std::string_view piece) {
    if (is_control_char(c) || is_unicode_white_space(c)) {
      // A space is only noted here and written before the next visible character. Leading blanks
      // note nothing and trailing ones are never written, which trims both ends.
      pending_space = !joined.empty();
      return;
    }
    if (pending_space) {
      joined += ' ';
      ++count;
      pending_space = false;
    }
    joined.append(piece);
    ++count;
  });
  if (count <= limit) return joined;
  std::string cut;
  size_t kept = 0;
  // One place is kept for the mark: "hello world" with a limit of 5 becomes "hell…". A limit of 0
  // gives an empty text.
  const size_t keep = limit == 0 ? 0 : limit - 1;
  for_each_char(joined, [&](char32_t, std::string_view piece) {
    if (kept < keep) cut.append(piece);
    ++kept;
  });
  if (limit > 0) cut.append(ellipsis);
  return cut;
}

std::optional<std::string> clean_field(const nlohmann::json& object, std::string_view key, size_t limit) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string cleaned = clean_text(it->get_ref<const std::string&>(), limit);
  // Blank text counts as absent, just like a missing member or one of another type.
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::string mask_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  size_t at = 0;
  while (true) {
    size_t hit = text.find(secret, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(ellipsis);
    // The search resumes after the match, so matches do not overlap: masking "aa" in "aaa" gives
    // "…a".
    at = hit + secret.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace norv
