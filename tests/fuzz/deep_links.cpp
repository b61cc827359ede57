// Addresses the system hands over as deep links: normalising them, and the
// assistant's links read from what normalising gives.
#include <string>

#include "core/desktop.hpp"
#include "fuzz_check.hpp"
#include "lumeth/ask_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);
  auto url = norv::core::normalize_url(text);
  if (!url) return 0;
  FUZZ_CHECK(url->find_first_of("\t\r\n") == std::string::npos, "a normalised address keeps a tab or line break");
  FUZZ_CHECK(url->find(':') != std::string::npos, "a normalised address has no scheme");
  (void)norv::lumeth::parse_ask_link(*url);
  return 0;
}
