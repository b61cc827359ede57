/*
 * Finds one app in a loaded catalogue, or fetches its published checksum from release storage. The
 * two are independent: published_sha256 makes a network request on each call and needs no loaded
 * entry.
 */
#include "catalog/lookup.hpp"

#include <fmt/format.h>

namespace norv::catalog {

Result<Entry> find_entry(const std::vector<Entry>& entries, std::string_view slug) {
  for (const Entry& e : entries) {
    if (e.id == slug) return e;
  }
  return fail(fmt::format("no catalog entry called \"{}\"", slug));
}

std::optional<std::string> published_sha256(const CatalogSources& sources, std::string_view slug,
                                            std::string_view platform) {
  auto body = http_get_text(sources, feed_address(sources.release_storage_prefix, slug, "library.json"));
  if (!body) return std::nullopt;
  auto root = parse_json(*body);
  if (!root) return std::nullopt;
  // Each step points into root, which must outlive the walk; the final string is copied out before
  // root goes.
  const JsonValue* v = &*root;
  for (std::string_view key : {std::string_view("delivery"), std::string_view("targets"), platform,
                               std::string_view("sha256")}) {
    v = v->get(key);
    if (v == nullptr) return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  return std::string(v->text);
}

}  // namespace norv::catalog
