#include "base/json_out.hpp"

#include "base/utf8.hpp"

namespace norv {

namespace {
template <class J>
std::string dump_pretty(const J& value) {
  std::string out = value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  out.push_back('\n');
  return out;
}
template <class J>
std::string dump_compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string pretty_json(const ordered_json& value) { return dump_pretty(value); }
std::string pretty_json(const json& value) { return dump_pretty(value); }
std::string compact_json(const ordered_json& value) { return dump_compact(value); }
std::string compact_json(const json& value) { return dump_compact(value); }

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the longest prefix of a would-be sequence (WHATWG "maximal subpart").
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      size_t skip = 1;
      size_t need = (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 0;
      for (size_t k = 1; k <= need && i + k < bytes.size(); ++k) {
        unsigned char d = static_cast<unsigned char>(bytes[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
          if (c == 0xE0) lo = 0xA0;
          if (c == 0xED) hi = 0x9F;
          if (c == 0xF0) lo = 0x90;
          if (c == 0xF4) hi = 0x8F;
        }
        if (d < lo || d > hi) break;
        skip = k + 1;
      }
      i += skip;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace norv
