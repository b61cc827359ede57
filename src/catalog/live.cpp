/*
 * Merges release feeds into a loaded catalogue. live_catalog_load loads the catalogue, has
 * plan_feed choose an address and form for the entries that qualify, and hands the plans to
 * fetch_feeds, whose threads download and parse the answers. Plans and results are parallel
 * vectors: a thread writes just the slots of its own share, and merging starts after the threads
 * are joined, so no lock is needed. parse_latest and parse_library turn the two feed forms into
 * one LiveRelease, filling gaps from the entry's catalogue targets. A feed that fails leaves its
 * entry unchanged and puts the reason in that entry's FeedStatus.
 */
#include "catalog/live.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "base/utf8.hpp"
#include "catalog/text.hpp"

namespace norv::catalog {

namespace {

// The last component of the address's path, with "%2F" read as "/" and
// "%20" as " " in one pass over the text.
OptText file_name_of(std::string_view address) {
  // The query goes first, so a slash inside it can't be taken for the last path separator.
  std::string_view cut = address.substr(0, address.find('?'));
  if (auto slash = cut.rfind('/'); slash != std::string_view::npos) cut = cut.substr(slash + 1);
  std::string name;
  name.reserve(cut.size());
  for (size_t i = 0; i < cut.size(); ++i) {
    std::string_view at = cut.substr(i, 3);
    if (at == "%2F" || at == "%20") {
      name.push_back(at == "%2F" ? '/' : ' ');
      i += 2;
    } else {
      name.push_back(cut[i]);
    }
  }
  // A decoded "%2F" can bring in new separators, hence a second cut: "x/o/apps%2Fdemo%20one.zip"
  // becomes "apps/demo one.zip" above and "demo one.zip" here. An address ending in a slash gives
  // none.
  if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

// Gives LiveRelease::targets its promised order, comparing platforms as bytes: "darwin-aarch64"
// comes before "windows-x86_64".
void sort_targets(std::vector<Target>& targets) {
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Target& a, const Target& b) { return a.platform < b.platform; });
}

// The members of an object by key in byte order, the last of repeated keys kept.
std::map<std::string, const JsonValue*> members_by_key(const JsonValue* object) {
  // The values point into the parsed tree, which must outlive the map. A missing or non-object
  // value gives an empty map, so callers loop over it without a check of their own.
  std::map<std::string, const JsonValue*> out;
  if (object == nullptr || !object->is_object()) return out;
  for (size_t m = 0; m < object->items.size(); ++m) {
    out.insert_or_assign(std::string(object->keys[m].text), &object->items[m]);
  }
  return out;
}

// Passes null through, so lookups can be chained over parts of a feed that may be absent.
const JsonValue* member(const JsonValue* v, std::string_view key) { return v == nullptr ? nullptr : v->get(key); }

// Exact match on the platform, the first one if several rows share it. The pointer refers into the
// given vector.
const Target* catalog_target_for(const std::vector<Target>& targets, std::string_view platform) {
  for (const Target& t : targets) {
    if (t.platform == platform) return &t;
  }
  return nullptr;
}

// Reads the "latest" form. A missing version fails the whole feed, while a platform without a
// usable address is just left out. A platform must be known to the catalogue or start with
// "darwin" to be taken.
Result<LiveRelease> parse_latest(const JsonValue& root, const std::vector<Target>& catalog_targets) {
  LiveRelease r;
  auto version = release_text(root.get("version"));
  if (!version) return fail("latest.json has no version");
  r.version = std::move(*version);
  for (const auto& [platform, value] : members_by_key(root.get("platforms"))) {
    auto address = release_text(member(value, "url"));
    if (!address) continue;
    // Worked out before the address is moved into the target below.
    OptText file = file_name_of(*address);
    Target base;
    if (const Target* known = catalog_target_for(catalog_targets, platform)) {
      base = clone_target(*known);
      // Size and checksum in the catalogue describe its own file, not the one the feed points to,
      // so they are cleared and then set again only from the feed.
      base.size.reset();
      base.sha256.reset();
    } else if (platform.starts_with("darwin")) {
      base.platform = platform;
    } else {
      continue;
    }
    if (auto sha = release_text(member(value, "sha256"))) base.sha256 = std::move(*sha);
    // A negative or non-integer size is ignored, which leaves the size empty.
    if (const JsonValue* size = member(value, "size"); size && size->is_integer() && !size->negative) {
      base.size = size->uint;
    }
    // The new file's ending wins over the catalogue's kind; with an unrecognised ending the
    // catalogue's kind stays.
    if (auto kind = asset_kind_from_file(file)) base.kind = std::move(*kind);
    base.url = std::move(*address);
    base.file = std::move(file);
    r.targets.push_back(std::move(base));
  }
  r.pub_date = release_text(root.get("pub_date"));
  r.notes = release_text(root.get("notes"));
  r.build = release_text(root.get("build"));
  r.channel = release_text(root.get("channel"));
  sort_targets(r.targets);
  return r;
}

// Reads the "library" form, where the version sits under "release" and the targets under
// "delivery". Unlike parse_latest, it starts from the feed's own target record and uses the
// catalogue just to fill gaps, and it accepts platforms the catalogue doesn't know.
Result<LiveRelease> parse_library(const JsonValue& root, const std::vector<Target>& catalog_targets) {
  LiveRelease r;
  const JsonValue* release = root.get("release");
  if (release == nullptr) return fail("library.json has no release");
  auto version = release_text(release->get("version"));
  if (!version) return fail("library.json has no release.version");
  r.version = std::move(*version);
  for (const auto& [platform, value] : members_by_key(member(root.get("delivery"), "targets"))) {
    // As a generic value: repeated keys inside keep the last one.
    auto read = read_target(from_json(to_json(*value)));
    // An unreadable target doesn't fail the feed: it becomes an empty row that keeps its platform,
    // and having no address it can't count as an installable build.
    Target t = read ? std::move(*read) : Target{};
    // The key decides the platform, whatever the record inside says.
    t.platform = platform;
    if (const Target* known = catalog_target_for(catalog_targets, platform)) {
      if (!t.label) t.label = known->label;
      if (!t.signing_label) t.signing_label = known->signing_label;
      if (!t.note) t.note = known->note;
      // Size and checksum belong to one exact file, so they are borrowed only when both sides name
      // the same address. Label, signing label and note describe the platform's build and are
      // borrowed regardless.
      if (t.url && known->url && *t.url == *known->url) {
        if (!t.size) t.size = known->size;
        if (!t.sha256) t.sha256 = known->sha256;
      }
    }
    if (!t.kind) t.kind = asset_kind_from_file(t.file);
    r.targets.push_back(std::move(t));
  }
  r.pub_date = release_text(release->get("pub_date"));
  r.notes = release_text(release->get("notes"));
  r.build = release_text(release->get("build"));
  r.channel = release_text(release->get("channel"));
  sort_targets(r.targets);
  return r;
}

// Date and notes fall back to the catalogue's when the feed has none, but build and channel are
// replaced even by nothing, so an old build can't be shown beside a new version. A feed without
// targets leaves the entry's targets in place; otherwise the whole list is replaced, not merged
// row by row.
void take_live_release(Entry& e, LiveRelease live) {
  Release old = e.release.value_or(Release{});
  Release now;
  now.version = std::move(live.version);
  now.pub_date = live.pub_date ? std::move(live.pub_date) : std::move(old.pub_date);
  now.notes = live.notes ? std::move(live.notes) : std::move(old.notes);
  now.build = std::move(live.build);
  now.channel = std::move(live.channel);
  e.release = std::move(now);
  if (!live.targets.empty()) e.targets = std::move(live.targets);
}

}  // namespace

std::string_view feed_kind_text(FeedKind kind) { return kind == FeedKind::latest ? "latest" : "library"; }

// None for an unknown word lets plan_feed go on to its next source. " Latest " reads as latest,
// and "plain" is another word for library.
std::optional<FeedKind> parse_feed_kind(std::string_view text) {
  std::string word = ascii_lower(trim_white_space(text));
  if (word == "plain" || word == "library") return FeedKind::library;
  if (word == "latest") return FeedKind::latest;
  return std::nullopt;
}

// Only entries in "download" mode that aren't community editions get a plan. Form, slug and
// address are then settled separately, so an entry may take its form from one record and its slug
// from another.
std::optional<FeedPlan> plan_feed(size_t index, const Entry& entry, std::string_view storage_prefix) {
  if (entry.mode != "download") return std::nullopt;
  if (entry.update && entry.update->feed == "community") return std::nullopt;

  // First usable answer wins: the explicit feed's type, then the update's feed name, then a guess
  // from whether the app updates itself. An unknown word counts as no answer.
  std::optional<FeedKind> kind;
  if (entry.feed && entry.feed->type) kind = parse_feed_kind(*entry.feed->type);
  if (!kind && entry.update) kind = parse_feed_kind(entry.update->feed);
  if (!kind) kind = is_self_updating(entry) ? FeedKind::latest : FeedKind::library;

  // The explicit feed's slug hides the update's even when blank; a blank choice goes straight to
  // the entry's id.
  const std::string* slug_candidate = nullptr;
  if (entry.feed && entry.feed->slug) {
    slug_candidate = &*entry.feed->slug;
  } else if (entry.update) {
    slug_candidate = &entry.update->slug;
  }
  std::string slug = slug_candidate && !is_blank(*slug_candidate) ? *slug_candidate : entry.id;

  const std::string* url_candidate = nullptr;
  if (entry.feed && entry.feed->url) {
    url_candidate = &*entry.feed->url;
  } else if (entry.update && entry.update->feed_url) {
    url_candidate = &*entry.update->feed_url;
  }
  std::string url;
  // Only an https address is taken as given. Any other falls back to the address built from
  // prefix, slug and form, without trying the update's address after a rejected feed address.
  if (url_candidate && url_candidate->starts_with("https://")) {
    url = *url_candidate;
  } else {
    url = feed_address(storage_prefix, slug, *kind == FeedKind::latest ? "latest.json" : "library.json");
  }
  return FeedPlan{index, std::move(slug), std::move(url), *kind};
}

// Takes the prefix from release_storage_prefix(), where live_catalog_load passes the one in its
// sources.
std::optional<FeedPlan> plan_feed(size_t index, const Entry& entry) {
  return plan_feed(index, entry, release_storage_prefix());
}

// Sets no limit on the body; feed_request adds that for feeds.
platform::HttpRequest FeedAgent::request(std::string method, std::string url) const {
  platform::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = connect_timeout;
  r.timeout = timeout;
  return r;
}

// The time-outs come from the sources and replace the defaults in FeedAgent. The values are given
// in the order of its fields.
FeedAgent feed_agent(const CatalogSources& sources) {
  return FeedAgent{sources.http, sources.feed_connect_timeout, sources.feed_timeout};
}

namespace {

platform::HttpRequest feed_request(const FeedAgent& agent, std::string_view url) {
  platform::HttpRequest req = agent.request("GET", std::string(url));
  // A feed host must not be able to exhaust memory.
  req.max_body = max_text_bytes;
  return req;
}

// Shared by the single and the batched fetch, so both report the same errors. The text is checked
// as UTF-8 before it reaches the JSON parser, and the address passes through redact_url because
// this message can end up in a FeedStatus.
Result<std::string> feed_body(std::string_view url, platform::HttpResult r) {
  if (!r) return fail(r.error().text);
  if (!is_valid_utf8(r->body)) {
    return fail(fmt::format("{}: response body is not valid UTF-8 text", platform::redact_url(url)));
  }
  return std::move(r->body);
}

}  // namespace

Result<std::string> fetch_feed(const FeedAgent& agent, std::string_view url, bool no_live) {
  if (no_live) return fail(fmt::format("{} set", no_live_var));
  return feed_body(url, agent.send(feed_request(agent, url)));
}

namespace {

// Each host's feeds in groups of at most `per_group`, the groups dealt to
// at most `most_threads` shares, the biggest first to the smallest share:
// a group's feeds run on one thread and ride the same few connections,
// and a host with very many feeds spreads its requests' own work (a few
// hundred microseconds each) over a few threads.
std::vector<std::vector<size_t>> shares_by_host(const std::vector<FeedPlan>& plans, size_t most_threads) {
  constexpr size_t per_group = 256;
  std::map<std::string, std::vector<size_t>> hosts;
  for (size_t i = 0; i < plans.size(); ++i) hosts[platform::url_origin(plans[i].url)].push_back(i);
  std::vector<std::vector<size_t>> groups;
  for (auto& [host, feeds] : hosts) {
    // Rounds up, so a host with any feeds has at least one group and no group is empty: 600 feeds
    // give (600 + 255) / 256 = 3 groups of 200.
    const size_t count = (feeds.size() + per_group - 1) / per_group;
    for (size_t g = 0; g < count; ++g) {
      // Even groups: 1,000 feeds make four of 250.
      const size_t from = feeds.size() * g / count, to = feeds.size() * (g + 1) / count;
      groups.emplace_back(feeds.begin() + static_cast<std::ptrdiff_t>(from), feeds.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // No more shares than groups, and an empty share is the smallest, so each share receives a group
  // before any gets a second. That keeps front() valid in the last sort. Groups of 250, 100 and 50
  // over two shares end as 250 and 150.
  std::vector<std::vector<size_t>> shares(std::min(groups.size(), most_threads));
  for (const auto& group : groups) {
    auto smallest = std::min_element(shares.begin(), shares.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    smallest->insert(smallest->end(), group.begin(), group.end());
  }
  for (auto& share : shares) std::sort(share.begin(), share.end());
  // Threads start in plan order of their first feed.
  std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return shares;
}

// The feeds fetched at once: a few threads, each driving its share of the
// transfers together (every request out before any answer is awaited), so
// that a thousand feeds cost a few threads rather than a thousand. Each
// thread reads its own answers as well and writes only its own slots.
void fetch_feeds(const FeedAgent& agent, const std::vector<FeedPlan>& plans, const std::vector<Entry>& entries,
                 std::vector<std::optional<Result<LiveRelease>>>& results, const ThreadStarter& start_thread) {
  // TLS set-up is most of a feed's own work, so the threads follow the cores.
  constexpr size_t most_threads = 16;
  // hardware_concurrency may return 0 when the count is unknown; the clamp then gives two threads.
  const auto shares =
      shares_by_host(plans, std::clamp<size_t>(std::thread::hardware_concurrency(), 2, most_threads));
  const size_t threads = shares.size();
  if (threads == 0) return;
  // Splits the client's transfer limit between the threads, at least one each: a limit of 64 over
  // 8 threads would give 8, and a limit of 4 would still give 1.
  const size_t in_flight = std::max<size_t>(1, platform::concurrent_transfer_limit() / threads);
  std::vector<std::thread> started(threads);
  for (size_t t = 0; t < threads; ++t) {
    const std::vector<size_t>& share = shares[t];
    // The share is copied into the closure, but plans, entries and results are held by reference.
    // They stay valid because this function joins its threads before it returns.
    auto body = [&agent, &plans, &entries, &results, share, in_flight] {
      try {
        std::vector<platform::HttpRequest> requests;
        requests.reserve(share.size());
        for (size_t i : share) requests.push_back(feed_request(agent, plans[i].url));
        auto answers = agent.client.send_all(requests, in_flight);
        // Answers are matched to feeds by position: answer k belongs to request k, which was built
        // from share[k].
        for (size_t k = 0; k < share.size(); ++k) {
          const FeedPlan& plan = plans[share[k]];
          auto text = feed_body(plan.url, std::move(answers[k]));
          if (!text) {
            results[share[k]] = fail(text.error());
            continue;
          }
          // An lvalue to stand in for absent targets, so that the choice below binds a reference
          // instead of copying the entry's list.
          static const std::vector<Target> no_targets;
          const Entry& entry = entries[plan.index];
          results[share[k]] = parse_release_feed(plan.kind, *text, entry.targets ? *entry.targets : no_targets);
        }
      } catch (...) {
        // An exception leaving a thread would end the program. Slots already filled keep their
        // result; just the unfinished ones are marked as failed.
        for (size_t i : share) {
          if (!results[i]) results[i] = fail("feed fetch panicked");
        }
      }
    };
    try {
      started[t] = start_thread ? start_thread(body) : std::thread(body);
    } catch (const std::exception& e) {
      // A thread that can't start costs its own share alone. The loop goes on, and the threads
      // already running are still joined below.
      for (size_t i : share) results[i] = fail(fmt::format("could not start the feed fetch: {}", e.what()));
    }
  }
  for (auto& t : started) {
    if (t.joinable()) t.join();
  }
}

}  // namespace

OptText asset_kind_from_file(const OptText& file) {
  if (!file) return std::nullopt;
  std::string lower = ascii_lower(*file);
  for (std::string_view kind : {"tar.gz", "dmg", "zip", "exe", "msi", "appimage", "deb"}) {
    // The ending must follow a dot: "setup.exe" is an exe, "setupexe" is nothing. The length test
    // comes first because it keeps the index of that dot within the name.
    if (lower.size() > kind.size() && lower.ends_with(kind) && lower[lower.size() - kind.size() - 1] == '.') {
      return std::string(kind);
    }
  }
  return std::nullopt;
}

Result<LiveRelease> parse_release_feed(FeedKind kind, std::string_view body,
                                       const std::vector<Target>& catalog_targets) {
  auto root = parse_json(body);
  if (!root) return fail(fmt::format("feed is not JSON: {}", root.error()));
  return kind == FeedKind::latest ? parse_latest(*root, catalog_targets) : parse_library(*root, catalog_targets);
}

// Feed trouble doesn't make this fail; it shows up in the live map, which has rows only for
// entries that were given a plan.
Result<LiveCatalog> live_catalog_load(const CatalogSources& sources, const ThreadStarter& start_thread) {
  // The trust store is read while the catalogue is, not before the first feed.
  std::thread trust;
  if (!sources.no_live) {
    try {
      trust = std::thread([&sources] {
        try {
          sources.http.prepare_trust();
        } catch (...) {
          // The first request reads it again and reports what fails.
        }
      });
    } catch (const std::exception&) {
      // The first request reads it then.
    }
  }
  auto loaded = catalog_load(sources);
  // Joined before the early return below, since destroying a joinable std::thread ends the
  // program.
  if (trust.joinable()) trust.join();
  if (!loaded) return fail(loaded.error());
  LiveCatalog out{std::move(loaded->catalog), std::move(loaded->note), loaded->source, {}};

  std::vector<FeedPlan> plans;
  for (size_t i = 0; i < out.catalog.entries.size(); ++i) {
    if (auto plan = plan_feed(i, out.catalog.entries[i], sources.release_storage_prefix)) plans.push_back(std::move(*plan));
  }
  std::vector<std::optional<Result<LiveRelease>>> results(plans.size());
  if (sources.no_live) {
    // The slots are filled even with feeds switched off, so each planned entry still gets a status
    // that says why it shows the catalogue's release.
    for (auto& r : results) r = fail(fmt::format("{} set", no_live_var));
  } else {
    fetch_feeds(feed_agent(sources), plans, out.catalog.entries, results, start_thread);
  }

  for (size_t p = 0; p < plans.size(); ++p) {
    const FeedPlan& plan = plans[p];
    Entry& entry = out.catalog.entries[plan.index];
    FeedStatus status{"catalog", plan.url, plan.kind, std::nullopt};
    Result<LiveRelease> live = results[p] ? std::move(*results[p]) : fail("feed fetch panicked");
    if (!live) {
      status.error = live.error();
    } else {
      // Must be worked out before take_live_release, which may replace the entry's targets.
      bool catalog_has_windows = entry.targets && std::any_of(entry.targets->begin(), entry.targets->end(),
                                                               [](const Target& t) { return is_windows_target(t); });
      bool live_has_windows =
          std::any_of(live->targets.begin(), live->targets.end(), [](const Target& t) { return is_windows_target(t); });
      // A feed may not take away the Windows build an entry already has. If the catalogue has a
      // Windows zip and the feed lists just a macOS dmg, the whole live release is dropped,
      // version included. Entries without a Windows build accept the feed as it is.
      if (catalog_has_windows && !live_has_windows) {
        status.error = fmt::format(
            "live feed (version {}) has no installable {} target — using the catalog release", live->version,
            "windows-x86_64");
      } else {
        take_live_release(entry, std::move(*live));
        status.source = "live";
      }
    }
    // If two entries share an id, the later one's status is kept, though both entries have been
    // merged.
    out.live.insert_or_assign(entry.id, std::move(status));
  }
  return out;
}


// The error key is written even without an error, as null, so the object has the same four keys in
// both cases.
OrderedJson to_ordered_json(const FeedStatus& s) {
  OrderedJson o = OrderedJson::object();
  o["source"] = s.source;
  o["feed_url"] = s.feed_url;
  o["feed_type"] = std::string(feed_kind_text(s.feed_type));
  o["error"] = s.error ? OrderedJson(*s.error) : OrderedJson(nullptr);
  return o;
}

}  // namespace norv::catalog
