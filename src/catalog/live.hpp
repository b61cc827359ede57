#pragma once
// Live release feeds: each downloadable entry's own feed, fetched all at
// once (every request out before any answer is awaited) on a few threads
// that each drive their share of the transfers together, and merged into
// the catalogue it came with. With the feeds switched off nothing starts.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json_read.hpp"
#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "catalog/load.hpp"
#include "platform/http.hpp"

namespace norv::catalog {

// The two feed forms: "library.json" and "latest.json".
enum class FeedKind { library, latest };
// "library" or "latest".
std::string_view feed_kind_text(FeedKind kind);
// Trimmed and lower-cased: "plain" or "library", "latest"; else none.
std::optional<FeedKind> parse_feed_kind(std::string_view text);

struct FeedPlan {
  size_t index = 0;  // the entry's position in the catalogue
  std::string slug;
  std::string url;
  FeedKind kind = FeedKind::library;
  bool operator==(const FeedPlan&) const = default;
};

struct LiveRelease {
  std::string version;
  std::vector<Target> targets;  // sorted by platform
  OptText pub_date;
  OptText notes;
  OptText build;
  OptText channel;
};

struct FeedStatus {
  std::string source;  // "live" or "catalog"
  std::string feed_url;
  FeedKind feed_type = FeedKind::library;
  OptText error;
  bool operator==(const FeedStatus&) const = default;
};

struct LiveCatalog {
  Catalog catalog;
  OptText note;
  CatalogSource source = CatalogSource::embedded;
  std::map<std::string, FeedStatus> live;  // by entry id, byte order
};

// Whether an entry has a feed, and where and in which form.
std::optional<FeedPlan> plan_feed(size_t index, const Entry& entry);
std::optional<FeedPlan> plan_feed(size_t index, const Entry& entry, std::string_view storage_prefix);

// The HTTP agent of feeds (and of the preflight's size query): connect
// time-out 4 s, whole request 6 s.
struct FeedAgent {
  platform::HttpClient client;
  std::chrono::milliseconds connect_timeout{4000};
  std::chrono::milliseconds timeout{6000};
  // A request with the agent's time-outs.
  platform::HttpRequest request(std::string method, std::string url) const;
  platform::HttpResult send(const platform::HttpRequest& request) const { return client.send(request); }
};
FeedAgent feed_agent(const CatalogSources& sources);

// One GET of a feed through `agent`, its body bounded like http_get_text;
// "NORV_LIBRARY_NO_LIVE set" without a request when no_live holds.
Result<std::string> fetch_feed(const FeedAgent& agent, std::string_view url, bool no_live);

// "tar.gz", "dmg", "zip", "exe", "msi", "appimage" or "deb" by the name's
// ending, ignoring case.
OptText asset_kind_from_file(const OptText& file);

Result<LiveRelease> parse_release_feed(FeedKind kind, std::string_view body,
                                       const std::vector<Target>& catalog_targets);

// Starts a feed thread (one per host, up to one per core and at most 16);
// production uses std::thread.
// Tests may refuse.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// The catalogue with every planned feed fetched and merged. Its only
// failure is the failure of catalog_load.
Result<LiveCatalog> live_catalog_load(const CatalogSources& sources, const ThreadStarter& start_thread = {});

OrderedJson to_ordered_json(const FeedStatus& status);

}  // namespace norv::catalog
