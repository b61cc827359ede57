// The stored session (read → write → read) and the token endpoint's replies.
#include <nlohmann/json.hpp>

#include "auth/session.hpp"
#include "auth/token_client.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);
  auto session = norv::auth::session_from_json(text);
  if (session) {
    // Compares sessions rather than text, so spacing in the input cannot fail the check.
    auto again = norv::auth::session_from_json(norv::auth::session_to_json(*session));
    FUZZ_CHECK(again.has_value(), "a written session does not read back");
    FUZZ_CHECK(*again == *session, "read → write → read changed the session");
  }
  (void)norv::auth::id_token_claims(text);
  // With exceptions off, malformed text comes back as a discarded value instead of a throw that
  // would end the run.
  auto reply = nlohmann::json::parse(text, nullptr, false);
  if (!reply.is_discarded()) {
    (void)norv::auth::session_from_token_reply(reply, std::nullopt, 1'700'000'000);
    // Reached only when the same bytes read both as a session and as JSON, so one input plays both
    // parts.
    if (session) (void)norv::auth::session_from_token_reply(reply, *session, 1'700'000'000);
  }
  return 0;
}
