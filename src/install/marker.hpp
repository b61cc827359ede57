#pragma once
// The install marker ".norv-library.json" that every filled app folder holds.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "catalog/catalog.hpp"

namespace norv::install {

inline constexpr std::string_view marker_file_name = ".norv-library.json";
// A marker is read only up to this size.
inline constexpr size_t marker_max_bytes = 1 << 20;

struct Marker {
  std::string slug;
  std::string name;
  std::optional<std::string> version;
  std::string exe;  // relative to the install folder
  std::string kind;
  std::optional<std::string> sha256;
  std::optional<std::string> signing;
  bool operator==(const Marker&) const = default;
};

// The marker of an app folder the install road filled from the entry's
// target: kind "zip" for an unpacked archive, else the target's kind.
Marker install_marker(const catalog::Entry& entry, const catalog::Target& target, std::string exe_relative,
                      std::string kind, std::string sha256);

// The written form: all seven keys in order, two-space indent, no final newline.
std::string marker_text(const Marker& marker);
// Reads either form (object or array); the text is the error's description.
Result<Marker> parse_marker(std::string_view text);

// Writes the marker into the folder in place, never through a link planted there.
Status write_marker(const std::filesystem::path& folder, const Marker& marker);

}  // namespace norv::install
