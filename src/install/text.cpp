#include "install/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "base/json_out.hpp"
#include "catalog/text.hpp"

namespace norv::install {

std::string trim(std::string_view text) { return std::string(catalog::trim_white_space(text)); }

std::string lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return catalog::ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string fold(std::string_view text) { return lower(trim(text)); }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) { return to_valid_utf8(text) == text; }

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace norv::install
