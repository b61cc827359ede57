/*
 * Converts the install marker between its struct and JSON text, and writes it into the app folder.
 * Writing and reading must agree on the key names, which appear both in the field table and in
 * marker_text.
 */
#include "install/marker.hpp"

#include <array>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "base/json_read.hpp"
#include "platform/disk.hpp"

namespace norv::install {

namespace {

// The position of a name here is the index the switch in parse_marker receives, so the two must
// change together; the last one, "signing", is its default case.
constexpr std::array<std::string_view, 7> marker_fields = {"slug", "name", "version", "exe", "kind", "sha256",
                                                           "signing"};
constexpr RecordShape marker_shape{"Marker", marker_fields, 0b1011, true};


}  // namespace

Marker install_marker(const catalog::Entry& entry, const catalog::Target& target, std::string exe_relative,
                      std::string kind, std::string sha256) {
  return Marker{
      .slug = entry.id,
      .name = entry.name,
      .version = entry.release ? entry.release->version : std::nullopt,
      .exe = std::move(exe_relative),
      .kind = std::move(kind),
      .sha256 = std::move(sha256),
      .signing = target.signing,
  };
}

std::string marker_text(const Marker& m) {
  ordered_json j;
  j["slug"] = m.slug;
  j["name"] = m.name;
  j["version"] = text_or_null(m.version);
  j["exe"] = m.exe;
  j["kind"] = m.kind;
  j["sha256"] = text_or_null(m.sha256);
  j["signing"] = text_or_null(m.signing);
  // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<Marker> parse_marker(std::string_view text) {
  return read_json(text, [](const JsonValue& v) -> JsonResult<Marker> {
    Marker m;
    auto st = read_record(v, marker_shape, [&](size_t index, const JsonValue& value) -> JsonStatus {
      switch (index) {
        case 0: return read_value(value, m.slug);
        case 1: return read_value(value, m.name);
        case 2: return read_value(value, m.version);
        case 3: return read_value(value, m.exe);
        case 4: return read_value(value, m.kind);
        case 5: return read_value(value, m.sha256);
        default: return read_value(value, m.signing);
      }
    });
    // A field that fails to read discards the whole marker, so callers get no half-filled one.
    if (!st) return std::unexpected(st.error());
    return m;
  });
}

Status write_marker(const std::filesystem::path& folder, const Marker& marker) {
  if (auto st = platform::write_file_in_place(folder / marker_file_name, marker_text(marker)); !st) {
    return fail(fmt::format("could not write the install marker: {}", st.error()));
  }
  return {};
}

}  // namespace norv::install
