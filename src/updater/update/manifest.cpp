#include "updater/update/manifest.hpp"

#include <array>

#include "base/json_read.hpp"

namespace norv::updater {

namespace {

constexpr std::array<std::string_view, 4> manifest_fields = {"version", "notes", "pub_date", "platforms"};
constexpr RecordShape manifest_shape{"ReleaseManifest", manifest_fields, 0b1001, false};
constexpr std::array<std::string_view, 2> package_fields = {"url", "signature"};
constexpr RecordShape package_shape{"Package", package_fields, 0, false};

JsonStatus read_platforms(const JsonValue& v, std::vector<std::pair<std::string, ManifestPackage>>& out) {
  if (!v.is_object()) return std::unexpected(json_type_error(v, "a map"));
  for (size_t i = 0; i < v.items.size(); ++i) {
    const JsonKey& key = v.keys[i];
    for (const auto& seen : out) {
      if (seen.first == key.text) return std::unexpected(json_duplicate_field(key));
    }
    ManifestPackage p;
    auto st = read_record(v.items[i], package_shape, [&](size_t field, const JsonValue& x) {
      return field == 0 ? read_value(x, p.url) : read_value(x, p.signature);
    });
    if (!st) return st;
    out.emplace_back(key.text, std::move(p));
  }
  return json_complete(v);
}

JsonResult<ReleaseManifest> read_manifest_value(const JsonValue& v) {
  ReleaseManifest m;
  auto st = read_record(v, manifest_shape, [&](size_t field, const JsonValue& x) -> JsonStatus {
    switch (field) {
      case 0: return read_value(x, m.version);
      case 1: return read_value(x, m.notes);
      case 2: return read_value(x, m.pub_date);
      default: return read_platforms(x, m.platforms);
    }
  });
  if (!st) return std::unexpected(st.error());
  return m;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
  auto m = read_json(text, read_manifest_value);
  if (!m) return fail("the release JSON is not valid: " + m.error());
  return m;
}

Result<std::pair<std::string, std::string>> manifest_package(const ReleaseManifest& manifest) {
  for (std::string_view name : {"windows-x86_64-nsis", "windows-x86_64"}) {
    for (const auto& [key, package] : manifest.platforms) {
      if (key == name && package.url && package.signature) return std::pair{*package.url, *package.signature};
    }
  }
  return fail("the release JSON has no package with an address and a signature for windows-x86_64");
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version) {
  std::string out(endpoint);
  const std::pair<std::string_view, std::string_view> slots[] = {
      {"current_version", current_version}, {"target", "windows"}, {"arch", "x86_64"}, {"bundle_type", "nsis"}};
  for (const auto& [name, value] : slots) {
    std::string n(name);
    replace_all(out, "{{" + n + "}}", value);
    replace_all(out, "%7B%7B" + n + "%7D%7D", value);
    replace_all(out, "%7b%7b" + n + "%7d%7d", value);
  }
  return out;
}

}  // namespace norv::updater
