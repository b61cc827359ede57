// The catalogue document: read (in parts as over the whole tree), write in
// its own layout, read back the same.
#include "catalog/catalog.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto catalog = norv::catalog::parse_catalog(fuzz_text(data, size));
  FUZZ_CHECK(catalog == norv::catalog::parse_catalog_tree(fuzz_text(data, size)),
             "reading in parts and reading the whole tree differ");
  if (!catalog) return 0;
  auto written = norv::catalog::to_ordered_json(*catalog);
  auto again = norv::catalog::parse_catalog(written.dump());
  FUZZ_CHECK(again.has_value(), "a written catalogue does not read back");
  FUZZ_CHECK(norv::catalog::to_ordered_json(*again) == written, "read → write → read changed the catalogue");
  (void)norv::catalog::parse_community_manifest(fuzz_text(data, size));
  return 0;
}
