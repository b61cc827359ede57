#pragma once
// Asking the catalogue about one app by its slug.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "catalog/load.hpp"

namespace norv::catalog {

// A copy of the first entry whose id equals the slug exactly, or
// 'no catalog entry called "{}"'.
Result<Entry> find_entry(const std::vector<Entry>& entries, std::string_view slug);

// The published SHA-256 of one build from the release storage's
// "library.json": delivery.targets.<platform>.sha256 as stored. Every
// failure gives none.
std::optional<std::string> published_sha256(const CatalogSources& sources, std::string_view slug,
                                            std::string_view platform);

}  // namespace norv::catalog
