// Both forms of a release feed, against no catalogue targets and against one.
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog/live.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norv::catalog;
  // Leaves before data[0] is read and size - 1 wraps.
  if (size == 0) return 0;
  // The lowest bit of the first byte picks the form: 0x03 gives latest, 0x02 gives library. The
  // remaining bytes are the body, read against both target lists.
  FeedKind kind = (data[0] & 1) ? FeedKind::latest : FeedKind::library;
  std::string_view body = fuzz_text(data + 1, size - 1);
  static const std::vector<Target> none;
  (void)parse_release_feed(kind, body, none);
  static const std::vector<Target> one = [] {
    Target t;
    t.platform = "windows-x86_64";
    t.url = "https://releases.norv.digital/app/app.zip";
    return std::vector<Target>{t};
  }();
  (void)parse_release_feed(kind, body, one);
  return 0;
}
