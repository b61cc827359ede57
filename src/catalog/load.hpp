#pragma once
// Loading the catalogue: override file, mirror, suite site, the cached
// copy, then the copy built into the program; then the fixed amendments
// (history fill, filter, "soon" placeholders, community editions).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "platform/http.hpp"

namespace norv::catalog {

inline constexpr std::string_view catalog_override_var = "NORV_LIBRARY_CATALOG";
inline constexpr std::string_view no_live_var = "NORV_LIBRARY_NO_LIVE";
inline constexpr uint64_t max_text_bytes = 10 * 1024 * 1024;

// Where the catalogue subsystem reads from and writes to. Production values
// come from CatalogSources::production(); tests point everything at
// 127.0.0.1 and a temporary data folder.
struct CatalogSources {
  std::string mirror_origin;           // serves "/suite-catalog.json"
  std::string suite_origin;            // serves "/catalog.json"
  std::string release_storage_prefix;  // ends in "desktop-releases%2F"
  std::filesystem::path data_dir;
  // The value of NORV_LIBRARY_CATALOG when set (possibly empty).
  std::optional<std::string> override_path;
  // NORV_LIBRARY_NO_LIVE was set.
  bool no_live = false;
  platform::HttpClient http;
  std::chrono::milliseconds text_timeout{20000};
  std::chrono::milliseconds feed_connect_timeout{4000};
  std::chrono::milliseconds feed_timeout{6000};

  // The built-in hosts and this process's environment.
  static CatalogSources production();
};

// The release storage prefix of the built-in storage host.
std::string release_storage_prefix();

// The address of an app's feed file ("library.json", "latest.json") under a
// release storage prefix: the slug and file name as one escaped object name.
std::string feed_address(std::string_view storage_prefix, std::string_view slug, std::string_view file);

// "catalog.json" in the data folder (platform::app_data_dir() unless given).
std::filesystem::path catalog_cache_path();
std::filesystem::path catalog_cache_path(const std::filesystem::path& data_dir);

// One GET with a 20-second whole-request time-out; at most 10 MiB of body;
// invalid UTF-8 becomes U+FFFD. Failures are the HTTP client's text.
Result<std::string> http_get_text(const CatalogSources& sources, std::string_view url);

// False for the built-in hidden ids, true for every other id.
bool is_listed(std::string_view id);

enum class CatalogSource { network, cache, embedded };
std::string_view catalog_source_text(CatalogSource source);

struct LoadedCatalog {
  Catalog catalog;
  OptText note;
  CatalogSource source = CatalogSource::embedded;
};

// Fails only when the override file cannot be read or is no catalogue.
Result<LoadedCatalog> catalog_load(const CatalogSources& sources);

// The amendments every load applies, in their order; exposed for tests.
void amend_catalog(Catalog& catalog);

// The built-in catalogue and community manifest documents.
std::string_view catalog_snapshot_text();
std::string_view community_manifest_text();

}  // namespace norv::catalog
