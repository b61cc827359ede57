// Catalogue benchmarks, printed as figures rather than timed assertions:
//  1. parse_catalog + amend_catalog of a generated 10 MiB catalogue, and the
//     parse tree alone, in MB/s, against nlohmann::json::parse and
//     rapidjson's Document::Parse of the same text in the same run;
//  2. live_catalog_load with K feeds each answered after 200 ms on a
//     loopback TLS server, as a multiple of one feed's delay.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "base/json_read.hpp"
#include "catalog/live.hpp"
#include "catalog/load.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cat = norv::catalog;

namespace {

std::string entry_json(int i) {
  std::string id = fmt::format("app-{:05}", i);
  std::string pad(900, static_cast<char>('a' + i % 26));
  return fmt::format(
      R"({{"id": "{0}", "name": "App {1}", "kind": "{2}", "order": {1}, "blurb": "Generated app number {1}.", "mode": "download",)"
      R"( "release": {{"version": "1.{1}.0", "pub_date": "2025-05-12T09:00:00Z", "notes": "Fixes.", "build": {1}, "channel": "stable"}},)"
      R"( "targets": [{{"platform": "windows-x86_64", "label": "Windows x64", "url": "https://storage.test/o/desktop-releases%2F{0}%2F1.0%2Fsetup.exe?alt=media",)"
      R"( "file": "setup.exe", "kind": "nsis", "size": 123456789, "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
      R"( "signing": "authenticode", "signing_label": "Signed"}}, {{"platform": "darwin-aarch64", "kind": "dmg", "url": "https://storage.test/{0}.dmg"}}],)"
      R"( "update": {{"channel": "stable", "handoff": "open", "feed": "library", "slug": "{0}"}}, "bundle_ids": ["digital.norv.{0}"],)"
      R"( "art": {{"cover": {{"src": "/art/{0}-cover.webp", "width": 1200, "height": 675, "generated": false}}, "palette": {{"bg": "#101010", "fg": "#fafafa", "rule": "#3fb7a7"}}}},)"
      R"( "tagline": "Tagline {1}", "about": "{3}", "features": ["One", "Two", "Three"], "links": [{{"label": "Guide", "url": "https://x.test/{0}"}}],)"
      R"( "featured": false, "soon": false, "goes_well_with": ["app-00001"]}})",
      id, i, i % 50 == 0 ? "game" : "app", pad);
}

std::string generated_catalog(size_t target_bytes, int& count) {
  std::string doc = R"({"suite": "norv-suite", "schema": 1, "generated_at": "2025-05-20T10:00:00Z", "release_history": [)";
  for (int i = 0; i < 20; ++i) doc += fmt::format(R"({}{{"id": "app-{:05}", "version": "1.{}.0"}})", i ? ", " : "", i, i);
  doc += R"(], "entries": [)";
  count = 0;
  while (doc.size() < target_bytes) {
    if (count) doc += ",\n";
    doc += entry_json(count++);
  }
  doc += "]}\n";
  return doc;
}

template <class F>
double best_seconds(int runs, F&& f) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void bench_parse() {
  int count = 0;
  const std::string doc = generated_catalog(10 * 1024 * 1024, count);
  const double mb = static_cast<double>(doc.size()) / 1e6;
  size_t kept = 0;
  auto ours_once = [&] {
    auto c = cat::parse_catalog(doc);
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().c_str());
      std::exit(1);
    }
    cat::amend_catalog(*c);
    kept = c->entries.size();
  };
  // The tree alone, without reading records from it.
  auto tree_once = [&] {
    auto t = norv::parse_json_tree(doc);
    if (t.error || t.root.items.empty()) std::exit(1);
  };
  auto base_once = [&] {
    auto j = nlohmann::json::parse(doc);
    if (j.size() == 0) std::exit(1);
  };
  auto rapid_once = [&] {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError()) std::exit(1);
  };
  // Interleaved rounds, so that a change in the machine's load falls on
  // every reader alike; the best of each.
  double ours = 1e9, tree = 1e9, base = 1e9, rapid = 1e9;
  for (int r = 0; r < 7; ++r) {
    ours = std::min(ours, best_seconds(1, ours_once));
    tree = std::min(tree, best_seconds(1, tree_once));
    base = std::min(base, best_seconds(1, base_once));
    rapid = std::min(rapid, best_seconds(1, rapid_once));
  }
  std::printf("parse+amend: %.1f MB (%d entries, %zu kept) in %.1f ms = %.0f MB/s\n", mb, count, kept, ours * 1e3, mb / ours);
  std::printf("baseline nlohmann::json::parse: %.1f ms = %.0f MB/s; ratio ours/baseline throughput = %.2f\n", base * 1e3,
              mb / base, base / ours);
  std::printf("baseline rapidjson Document::Parse: %.1f ms = %.0f MB/s; ratio ours/baseline throughput = %.2f\n",
              rapid * 1e3, mb / rapid, rapid / ours);
  std::printf("tree alone (parse_json_tree): %.1f ms = %.0f MB/s; ratio to rapidjson throughput = %.2f\n", tree * 1e3,
              mb / tree, rapid / tree);
}

void bench_live(int feeds, std::chrono::milliseconds delay) {
  norv::test::TempDir dir;
  // The fake server's listen backlog is fixed at 5: a burst of more
  // connections to one listener loses SYNs and waits a second for the
  // retry. Spreading the feeds over listeners of four keeps the figure
  // about the loader, not the server. So does TCP_NODELAY: without it the
  // server's reply waits behind its unacknowledged session tickets for the
  // client's delayed ACK (40 ms on Linux), as a real server's would not.
  constexpr int per_server = 4;
  std::vector<std::unique_ptr<norv::test::FakeServer>> feed_servers;
  for (int i = 0; i < (feeds + per_server - 1) / per_server; ++i) {
    auto fs = std::make_unique<norv::test::FakeServer>();
    fs->routes().set_tcp_nodelay(true);
    fs->get(R"(/feeds/f\d+)", [delay](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.set_content(R"({"release": {"version": "9.0"}, "delivery": {"targets": {"windows-x86_64": {"url": "https://dl.test/a.exe", "kind": "exe"}}}})",
                      "application/octet-stream");
    });
    fs->start();
    feed_servers.push_back(std::move(fs));
  }
  norv::test::FakeServer server;
  server.routes().set_tcp_nodelay(true);
  server.start();
  std::string entries;
  for (int i = 0; i < feeds; ++i) {
    entries += fmt::format(
        R"({}{{"id": "f{}", "kind": "app", "mode": "download", "update": {{"feed_url": "{}"}}, "targets": [{{"platform": "windows-x86_64", "kind": "nsis", "url": "https://dl.test/o.exe"}}]}})",
        i ? ", " : "", i, feed_servers[static_cast<size_t>(i / per_server)]->url("/feeds/f" + std::to_string(i)));
  }
  // Served as plain bytes, like the feeds: the test server would compress
  // JSON with Brotli at its slowest setting for every request, which no
  // real host does.
  server.serve("/suite-catalog.json", R"({"suite": "norv-suite", "entries": [)" + entries + "]}",
               "application/octet-stream");
  cat::CatalogSources s;
  s.mirror_origin = server.origin();
  s.suite_origin = server.origin();
  s.release_storage_prefix = server.url("/o/desktop-releases%2F");
  s.data_dir = dir / "data";
  s.http = norv::platform::HttpClient({.ca_file = norv::test::TestCa::shared().ca_file().string()});
  int live = 0;
  double secs = best_seconds(3, [&] {
    auto r = cat::live_catalog_load(s);
    live = 0;
    if (r) {
      for (const auto& [id, st] : r->live) live += st.source == "live";
    }
  });
  if (live != feeds) {
    // A feed that failed took less time than a real one: no figure.
    std::printf("live_catalog_load, %3d feeds x %lld ms: incomplete, %d of %d live\n", feeds,
                static_cast<long long>(delay.count()), live, feeds);
    return;
  }
  std::printf("live_catalog_load, %3d feeds x %lld ms: %.0f ms wall = %.2f x one delay (%d live)\n", feeds,
              static_cast<long long>(delay.count()), secs * 1e3, secs / std::chrono::duration<double>(delay).count(), live);
}

// One live_catalog_load as production makes it (catalogue and trust store
// from the environment), for bench/feeds.sh: prints the wall seconds and
// the count of live feeds.
int load_once() {
  auto sources = cat::CatalogSources::production();
  auto t0 = Clock::now();
  auto r = cat::live_catalog_load(sources);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  int live = 0;
  for (const auto& [id, st] : r->live) {
    live += st.source == "live";
    if (st.source != "live" && std::getenv("BENCH_VERBOSE") != nullptr) std::fprintf(stderr, "%s: %s\n", id.c_str(), st.error.value_or("").c_str());
  }
  std::printf("%.4f %d %zu\n", secs, live, r->live.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  if (only == "entries" && argc > 2) {
    // A catalogue of exactly N generated entries, for the scan bench.
    const int n = std::atoi(argv[2]);
    std::string doc = R"({"suite": "norv-suite", "schema": 1, "entries": [)";
    for (int i = 0; i < n; ++i) doc += (i ? ",\n" : "") + entry_json(i);
    doc += "]}\n";
    std::fputs(doc.c_str(), stdout);
    return 0;
  }
  if (only == "load") return load_once();
  if (only == "dump") {
    int count = 0;
    std::fputs(generated_catalog(10 * 1024 * 1024, count).c_str(), stdout);
    return 0;
  }
  if (only.empty() || only == "parse") bench_parse();
  if (only.empty() || only == "feeds") {
    if (argc > 2) {
      bench_live(std::atoi(argv[2]), 200ms);
    } else {
      for (int k : {1, 8, 32, 128, 1000}) bench_live(k, 200ms);
    }
  }
  return 0;
}
