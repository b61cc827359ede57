#pragma once
// Catalogue sources that point at a fake server on 127.0.0.1 and a
// temporary data folder.
#include <chrono>
#include <string>

#include "catalog/load.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace norv::catalog::test {

using namespace std::chrono_literals;

inline CatalogSources sources_for(const norv::test::FakeServer& server, const std::filesystem::path& data_dir) {
  CatalogSources s;
  s.mirror_origin = server.origin();
  s.suite_origin = server.origin();
  s.release_storage_prefix = server.url("/o/desktop-releases%2F");
  s.data_dir = data_dir;
  s.http = platform::HttpClient({.ca_file = norv::test::TestCa::shared().ca_file().string()});
  s.text_timeout = 10s;
  s.feed_connect_timeout = 4s;
  s.feed_timeout = 10s;
  return s;
}

// A small valid catalogue document.
inline std::string catalog_doc(const std::string& suite_member, const std::string& entries) {
  return "{" + suite_member + "\"schema\": 1, \"release_history\": [{\"id\": \"norv-suite\", \"version\": \"9.9.9\"}], "
         "\"entries\": [" + entries + "]}";
}

}  // namespace norv::catalog::test
