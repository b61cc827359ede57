/*
 * Routes each assistant action to its operation. Local replies, notes, connecting and
 * disconnecting are handled first; whatever is left needs a live connection that belongs to the
 * stored session. check_owner is the shared account test: its fingerprint is what links a
 * connection to the session it was made under.
 */
#include "lumeth/dispatch.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "auth/token_client.hpp"
#include "base/sha256.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/local_model.hpp"
#include "lumeth/note.hpp"
#include "lumeth/review.hpp"
#include "lumeth/tools.hpp"

namespace norv::lumeth {

namespace {

bool text_claim_is(const json& claims, const char* name, std::string_view expected) {
  auto it = claims.find(name);
  return it != claims.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

Result<ordered_json> as_text(Result<std::string> r) {
  if (!r) return fail(std::move(r.error()));
  return ordered_json(std::move(*r));
}

constexpr std::array<std::pair<std::string_view, WriteGrant>, 4> connect_actions{{
    {"connect", WriteGrant::read},
    {"enable_tasks", WriteGrant::tasks},
    {"enable_schedule", WriteGrant::schedule},
    {"enable_crm", WriteGrant::crm},
}};

// The actions after the connection check; the slot is locked throughout
// the first step and released before any request goes out.
Result<ordered_json> run_connected(std::string_view action, std::string_view input, std::string_view owner,
                                   const LumethServices& fx) {
  // Done before the slot is locked; the fingerprint it returns is compared once the lock is held.
  auto identity = check_owner(owner, fx);
  if (!identity) return fail(identity.error());
  ConnectionSlot& slot = connection_slot();
  std::unique_lock lock(slot.mutex);
  auto& connection = slot.connection;
  // A connection made under another ID token counts as none. At the exact expiry instant the token
  // is already treated as expired.
  if (!connection || connection->session_fingerprint != identity->session_fingerprint ||
      !(fx.monotonic_now() < connection->access_expiry)) {
    return fail(std::string(connect_first_text));
  }
  if (action == "prepare") return prepare_review(input, *connection, fx);
  if (action == "cancel") {
    cancel_review(input, *connection);
    return ordered_json(nullptr);
  }
  // take_review uses up the ticket before anything is sent, so a failed call has to be prepared
  // again.
  Result<ToolCall> call = action == "approve" ? take_review(input, *connection, fx) : read_tool_call(action, input, fx);
  if (!call) return fail(call.error());
  // The lock itself is handed over, so that the call can release it before its request. The tool
  // call is a separate value and does not depend on the slot staying unchanged.
  return as_text(call_tool(*call, *identity, owner, lock, fx));
}

}  // namespace

Result<OwnerIdentity> check_owner(std::string_view owner, const LumethServices& fx) {
  auto loaded = fx.store->load();
  if (!loaded) return fail(loaded.error());
  const std::string connect_first(connect_first_text);
  if (!*loaded) return fail(connect_first);
  const std::string& id_token = (*loaded)->id_token;
  auto claims = auth::id_token_claims(id_token);
  if (!claims || !claims->is_object()) return fail(connect_first);
  // The empty owner is refused outright, as it would otherwise match an empty email claim. The
  // email comparison is exact, including letter case.
  if (owner.empty() || !text_claim_is(*claims, "email", owner) || !text_claim_is(*claims, "iss", fx.id_issuer)) {
    return fail(connect_first);
  }
  auto sub = claims->find("sub");
  if (sub == claims->end() || !sub->is_string()) return fail(connect_first);
  Sha256 hash;
  // The whole token is hashed, so a renewed ID token gives a new fingerprint even for the same
  // account, and the user must connect again.
  hash.update(id_token);
  return OwnerIdentity{sub->get<std::string>(), hash.hex()};
}

Result<ordered_json> lumeth_dispatch(std::string_view action, std::string_view input, std::string_view owner,
                                     const LumethServices& fx) {
  // Counted in bytes and applied to every action: 24,000 pass and 24,001 fail.
  if (input.size() > input_limit_bytes) return fail(std::string(shorten_text));
  if (action == "local") return fail(std::string(local_ai_text));
  if (action == "ollama") return as_text(generate_locally(input, fx));
  if (action == "recall") return as_text(recall_note(owner, input, fx));
  if (action == "remember") return as_text(remember_note(owner, input, fx));
  if (action == "erase") return as_text(erase_note(owner, input, fx));
  for (const auto& [name, grant] : connect_actions) {
    if (action == name) return connect_work_apps(owner, grant, fx);
  }
  if (action == "stop_voice") return ordered_json(nullptr);
  // Needs no account check, so the connection can be dropped even when the stored session is gone.
  if (action == "disconnect") {
    disconnect_work_apps();
    return ordered_json(nullptr);
  }
  // prepare, approve, cancel, the read actions and every unknown name.
  return run_connected(action, input, owner, fx);
}

}  // namespace norv::lumeth
