// The install marker (both forms; read → write → read), the receipts file and
// the bundle-id table.
#include "fuzz_check.hpp"
#include "install/marker.hpp"
#include "install/shelf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);
  if (auto marker = norv::install::parse_marker(text)) {
    auto again = norv::install::parse_marker(norv::install::marker_text(*marker));
    FUZZ_CHECK(again.has_value(), "a written marker does not read back");
    FUZZ_CHECK(*again == *marker, "read → write → read changed the marker");
  }
  (void)norv::install::parse_install_receipts(text);
  (void)norv::install::parse_id_table(text);
  return 0;
}
