/*
 * Turns the release JSON into a ReleaseManifest, picks the package for a build target and fills
 * endpoint templates. Reading goes from read_release_manifest through read_manifest_value to
 * read_platforms, and any failed step drops the whole document. Whether a package entry is usable
 * is not judged while reading: entries lacking a url or signature are kept, and manifest_package
 * passes over them later. When nothing fits, its error lists what was wanted and what is on offer.
 */
#include "updater/update/manifest.hpp"

#include <algorithm>
#include <array>

#include "base/json_read.hpp"

namespace norv::updater {

namespace {

// The order matters: the switch in read_manifest_value selects by position in this array, so a new
// or moved field needs its case changed too. The same holds for package_fields, where 0 is the url
// and the other is the signature.
constexpr std::array<std::string_view, 4> manifest_fields = {"version", "notes", "pub_date", "platforms"};
constexpr RecordShape manifest_shape{"ReleaseManifest", manifest_fields, 0b1001, false};
constexpr std::array<std::string_view, 2> package_fields = {"url", "signature"};
constexpr RecordShape package_shape{"Package", package_fields, 0, false};

JsonStatus read_platforms(const JsonValue& v, std::vector<std::pair<std::string, ManifestPackage>>& out) {
  if (!v.is_object()) return std::unexpected(json_type_error(v, "a map"));
  for (size_t i = 0; i < v.items.size(); ++i) {
    const JsonKey& key = v.keys[i];
    // Keys are compared with those already stored, so a repeated platform refuses the document
    // instead of one entry silently winning. The scan is linear in the number of platforms.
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

// The search resumes after the inserted text, so a value that contains the pattern is not expanded
// again and the loop ends: "a" to "aa" turns "aba" into "aabaa". from must not be empty, or it
// would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Said as it is, in words the network sentence does not swallow: a release
// without a package this system can install is not a connection problem.
std::string no_package_text(const ReleaseManifest& manifest, const platform::UpdateTarget& target) {
  std::string wanted, offered;
  for (const auto& key : target.manifest_keys) wanted += (wanted.empty() ? "" : ", ") + key;
  for (const auto& [key, package] : manifest.platforms) {
    // These keys come from the manifest and end up in a message for the user, so only short ones
    // made of ASCII letters, digits, "-" and "_" are repeated. The version and the joined list are
    // cut to 64 and 256 bytes below.
    bool plain = key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (package.url && package.signature && plain) offered += (offered.empty() ? "" : ", ") + key;
  }
  std::string text = "Version " + manifest.version.substr(0, 64) + " has no signed package for this system (" + wanted + ")";
  if (!offered.empty()) text += "; its packages are for " + offered.substr(0, 256);
  return text + ".";
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
  auto m = read_json(text, read_manifest_value);
  if (!m) return fail("the release JSON is not valid: " + m.error());
  return m;
}

Result<std::pair<std::string, std::string>> manifest_package(const ReleaseManifest& manifest,
                                                             const platform::UpdateTarget& target) {
  // The target's keys form the outer loop, so its preference beats document order. With keys a, b
  // and a manifest listing b then a, a is taken; if a has no signature, b is.
  for (std::string_view name : target.manifest_keys) {
    for (const auto& [key, package] : manifest.platforms) {
      if (key == name && package.url && package.signature) return std::pair{*package.url, *package.signature};
    }
  }
  return fail(no_package_text(manifest, target));
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version,
                          const platform::UpdateTarget& target) {
  std::string out(endpoint);
  const std::pair<std::string_view, std::string_view> slots[] = {{"current_version", current_version},
                                                                 {"target", target.target},
                                                                 {"arch", target.arch},
                                                                 {"bundle_type", target.bundle_type}};
  for (const auto& [name, value] : slots) {
    std::string n(name);
    // Each slot is tried plain and with its braces percent-encoded, in upper-case and in
    // lower-case hex. The value goes in as it is, without encoding, and a slot the endpoint lacks
    // changes nothing.
    replace_all(out, "{{" + n + "}}", value);
    replace_all(out, "%7B%7B" + n + "%7D%7D", value);
    replace_all(out, "%7b%7b" + n + "%7d%7d", value);
  }
  return out;
}

}  // namespace norv::updater
