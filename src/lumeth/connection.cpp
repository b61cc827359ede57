/*
 * Runs the browser authorization that gives the assistant a token for the tool server, and holds
 * that token in one process-wide slot. connect_work_apps checks the account, opens a loopback
 * listener, registers a client, sends the user to the browser and trades the returned code for
 * tokens. It checks the account again after the token reply, because the stored session can change
 * while the browser is open. The slot's mutex is taken only for the final checks and the store, so
 * a failure at any step leaves an earlier connection as it was.
 */
#include "lumeth/connection.hpp"

#include <array>
#include <fmt/format.h>

#include "base/json_outside.hpp"
#include "base/random.hpp"
#include "auth/session.hpp"
#include "auth/sign_in.hpp"
#include "auth/token_client.hpp"
#include "lumeth/dispatch.hpp"
#include "lumeth/tools.hpp"

namespace norv::lumeth {

namespace {

constexpr std::string_view register_failed_text = "Norv ID could not register this session.";
constexpr std::string_view invalid_registration_text = "Invalid registration.";
constexpr std::string_view no_client_id_text = "No client ID.";
constexpr std::string_view wait_failed_text = "Connection cancelled or timed out.";
constexpr std::string_view token_declined_text = "Norv ID declined the connection.";
constexpr std::string_view invalid_session_text = "Invalid session.";
constexpr std::string_view same_account_text = "Use the same Norv ID you signed in with.";
constexpr uint64_t provider_reply_cap = 1024 * 1024;

// Ends the process's busy mark on every way out.
class BusyMark {
 public:
  // Either hook may be unset, so each is tested before its call. The mark keeps a reference, so
  // the services must outlive it.
  explicit BusyMark(const LumethServices& fx) : fx_(fx) {
    if (fx_.busy_begin) fx_.busy_begin();
  }
  ~BusyMark() {
    if (fx_.busy_end) fx_.busy_end();
  }
  // A copy would run the end hook a second time for one begin.
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  const LumethServices& fx_;
};

// One request to the identity provider: never redirected, since it carries
// the code, the verifier or the new client's address.
Result<json> provider_post(const platform::HttpClient& client, const LumethServices& fx, std::string_view url,
                           std::string content_type, std::string body, std::string_view failed,
                           std::string_view not_json) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = std::string(url);
  req.headers = {{"Content-Type", std::move(content_type)}, {"Accept", "application/json"}};
  req.body = std::move(body);
  req.timeout = fx.service_timeout;
  req.max_body = provider_reply_cap;
  req.follow_redirects = false;
  auto res = client.send(req);
  // A transport failure and a status outside 200 to 299 give the same text; a body that is not
  // JSON gets the other one. Whether the reply is an object is left to the caller.
  if (!res || res->status < 200 || res->status >= 300) return fail(std::string(failed));
  json reply = parse_outside_json(res->body);
  if (reply.is_discarded()) return fail(std::string(not_json));
  return reply;
}

// False for a missing member or one that is not a string, so callers need no separate type check.
// The object must really be a JSON object.
bool text_member_is(const json& object, const char* name, std::string_view expected) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::string_view grant_scope(WriteGrant grant) {
  switch (grant) {
    case WriteGrant::tasks: return "openid email suite:read brenic:write";
    case WriteGrant::schedule: return "openid email suite:read dravi:write";
    case WriteGrant::crm: return "openid email suite:read calyra:write";
    case WriteGrant::read: break;
  }
  return "openid email suite:read";
}

// The slot is built on the first call, and the language makes that safe across threads. Callers
// lock its mutex before touching the connection.
ConnectionSlot& connection_slot() {
  static ConnectionSlot slot;
  return slot;
}

// Gives whole seconds from 0 to the cap, and the default for anything unusable. For example, 600
// stays 600, 7200 becomes 3600, and -5, 1.5, null or the text "600" becomes 900.
std::chrono::seconds access_lifetime(const json& expires_in) {
  if (expires_in.is_number_unsigned()) {
    // The cap is applied while the value is still unsigned; converting a huge count to the signed
    // type first could turn it negative.
    return std::chrono::seconds(std::min<uint64_t>(expires_in.get<uint64_t>(), access_lifetime_cap.count()));
  }
  if (expires_in.is_number_integer() && expires_in.get<int64_t>() >= 0) {
    return std::chrono::seconds(std::min<int64_t>(expires_in.get<int64_t>(), access_lifetime_cap.count()));
  }
  // An integer beyond 64 bits is read as a float; at that size no float has
  // a fraction, so it is such an integer (or one written with an exponent).
  if (expires_in.is_number_float() && expires_in.get<double>() >= 18446744073709551616.0) return access_lifetime_cap;
  return access_lifetime_default;
}

Result<ordered_json> connect_work_apps(std::string_view owner, WriteGrant grant, const LumethServices& fx) {
  BusyMark busy(fx);
  auto identity = check_owner(owner, fx);
  if (!identity) return fail(identity.error());
  auto client = service_agent(fx);

  // Port 0 lets the system pick a free port. The listener has to exist before registration, since
  // the redirect address sent there contains the chosen port.
  constexpr std::array<uint16_t, 1> any_port{0};
  auto listener = auth::bind_loopback(any_port);
  if (!listener) return fail(listener.error());
  const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", listener->port());
  // Remembered before any request goes out and compared under the slot lock at the end, so a
  // change of session in between stops the token from being stored.
  const uint64_t generation = auth::session_generation.load();
  const std::string oauth_base = fx.id_issuer + "/api/auth/oauth2";
  const std::string scope(grant_scope(grant));

  json registration = {
      {"client_name", std::string(lumeth_client_name)},
      {"grant_types", {"authorization_code"}},
      {"redirect_uris", {redirect}},
      {"response_types", {"code"}},
      {"scope", scope},
      {"token_endpoint_auth_method", "none"},
  };
  auto registered = provider_post(client, fx, oauth_base + "/register", "application/json",
                                  compact_json(registration), register_failed_text, invalid_registration_text);
  if (!registered) return fail(registered.error());
  // The object test must come first: indexing by name throws on an array or a text. On an object,
  // a missing client_id is inserted as null and then fails the string test.
  if (!registered->is_object() || !(*registered)["client_id"].is_string()) {
    return fail(std::string(no_client_id_text));
  }
  const std::string client_id = (*registered)["client_id"].get<std::string>();

  // The challenge travels in the browser address, while the verifier stays here until the token
  // request proves that both came from the same flow.
  auto pkce = auth::pkce_pair();
  if (!pkce) return fail(pkce.error());
  auto state = random_token();
  if (!state) return fail(state.error());
  auto nonce = random_token();
  if (!nonce) return fail(nonce.error());

  std::string query = auth::form_encode({{"client_id", client_id},
                                         {"response_type", "code"},
                                         {"redirect_uri", redirect},
                                         {"resource", fx.mcp_base},
                                         {"scope", scope},
                                         {"nonce", *nonce},
                                         {"state", *state},
                                         {"code_challenge", pkce->challenge},
                                         {"code_challenge_method", "S256"}});
  if (auto opened = fx.open_browser(oauth_base + "/authorize?" + query); !opened) return fail(opened.error());
  auto code = auth::await_sign_in_callback(*listener, *state, fx.callback);
  // Closed before the result is looked at, so the port is also given up when the wait fails.
  listener->close();
  if (!code) return fail(std::string(wait_failed_text));

  // The redirect address is repeated exactly as registered and authorized, and the resource names
  // the same tool server as the browser request did.
  std::string form = auth::token_form(client_id, *code, pkce->verifier, redirect) +
                     "&resource=" + auth::form_encode_value(fx.mcp_base);
  auto reply = provider_post(client, fx, oauth_base + "/token", "application/x-www-form-urlencoded",
                             std::move(form), token_declined_text, invalid_session_text);
  if (!reply) return fail(reply.error());
  const std::string connect_first(connect_first_text);
  if (!reply->is_object()) return fail(connect_first);
  auto id_token = reply->find("id_token");
  if (id_token == reply->end() || !id_token->is_string()) return fail(connect_first);
  auto claims = auth::id_token_claims(id_token->get_ref<const std::string&>());
  if (!claims || !claims->is_object()) return fail(connect_first);
  // iss and aud tie the token to this issuer and the client just registered, nonce to this one
  // request, and sub to the account that began the flow. Each must be a plain string, so an aud
  // sent as an array is refused.
  if (!text_member_is(*claims, "iss", fx.id_issuer) || !text_member_is(*claims, "aud", client_id) ||
      !text_member_is(*claims, "nonce", *nonce) || !text_member_is(*claims, "sub", identity->sub)) {
    return fail(std::string(same_account_text));
  }
  // The same person signing in again also changes the fingerprint, since it is a hash of the
  // stored ID token, and that ends the flow here.
  auto again = check_owner(owner, fx);
  if (!again) return fail(again.error());
  if (again->session_fingerprint != identity->session_fingerprint) return fail(std::string(same_account_text));
  auto access_token = reply->find("access_token");
  if (access_token == reply->end() || !access_token->is_string()) return fail(connect_first);
  auto expires_in = reply->find("expires_in");
  // A missing member is passed on as null, which gives the default of 900 seconds.
  auto lifetime = access_lifetime(expires_in == reply->end() ? json() : *expires_in);
  auto expiry = fx.monotonic_now() + lifetime;

  ConnectionSlot& slot = connection_slot();
  // Held until return, so no disconnect or other connect can come between the last checks and the
  // store.
  std::lock_guard lock(slot.mutex);
  if (auth::session_generation.load() != generation) return fail(connect_first);
  auto last = check_owner(owner, fx);
  if (!last) return fail(last.error());
  if (last->session_fingerprint != identity->session_fingerprint) return fail(connect_first);
  // The empty pending review means that reconnecting drops a change prepared on the earlier
  // connection; its ticket no longer works.
  slot.connection = WorkAppConnection{identity->session_fingerprint, access_token->get<std::string>(), std::nullopt,
                                      expiry, grant};
  ordered_json answer;
  answer["write"] = grant != WriteGrant::read;
  return answer;
}

void disconnect_work_apps() {
  ConnectionSlot& slot = connection_slot();
  std::lock_guard lock(slot.mutex);
  // The pending review lives inside the connection, so it goes too.
  slot.connection.reset();
}

}  // namespace norv::lumeth
