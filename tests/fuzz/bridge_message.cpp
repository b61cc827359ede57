// The page's call messages as the bridge reads them, and the script that
// carries a value back to the page.
#include <string>

#include "fuzz_check.hpp"
#include "platform/shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norv::shell::bridge;
  std::string_view text = fuzz_text(data, size);
  auto call = parse_message(text);
  if (!call) return 0;
  FUZZ_CHECK(text.size() <= max_message_bytes, "a message past the bound was read");
  FUZZ_CHECK(call->args.is_object(), "the arguments are not an object");
  FUZZ_CHECK(call->id.is_number_integer() || call->id.is_string(), "the id is neither a number nor a string");
  static const std::vector<std::string> windows = {"main"};
  (void)call_allowed(*call, "main", "norv://localhost/index.html", "norv://localhost", windows);
  // What reaches a script is ASCII, whatever the page sent. Writing a value
  // is not what is fuzzed here, so long ones are left out to keep runs quick.
  if (text.size() <= 65536) {
    for (unsigned char c : settle_script(call->id, true, call->args)) FUZZ_CHECK(c < 0x80, "a script byte is not ASCII");
  }
  return 0;
}
