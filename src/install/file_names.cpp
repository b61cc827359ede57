/*
 * Takes file names apart at their last dot and turns outside text into a single usable name. A
 * leading dot is treated as part of the name, not as the start of an extension.
 */
#include "install/file_names.hpp"

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "install/text.hpp"

namespace norv::install {

std::optional<std::string_view> extension_of(std::string_view file) {
  auto dot = file.rfind('.');
  // ".config" has no extension, while "Tool." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file.substr(dot + 1);
}

std::string_view stem_of(std::string_view file) {
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file;
  return file.substr(0, dot);
}

std::string replace_extension(std::string_view name, std::string_view extension) {
  auto dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return fmt::format("{}.{}", base, extension);
}

std::string sanitize_file_name(std::string_view raw) {
  std::string name = to_valid_utf8(raw);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    // Testing single bytes is enough: in valid UTF-8, no byte of a longer character falls in the
    // ASCII range.
    if (c < 0x20 || c == 0x7F || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back('_');
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out.push_back('_');  // U+0080 to U+009F
      // Skips the second byte, so the character becomes one "_".
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out = trim(out);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // ".." has lost its dots by now and ends as "_"; ".env" becomes "_.env".
  if (out.empty() || out.front() == '.') out = "_" + out;
  return out;
}

}  // namespace norv::install
