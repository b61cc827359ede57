/*
 * Hands out a session whose access token is still good, refreshing it when needed, and reports who
 * is signed in from the ID token's claims. A refresh runs under one lock for this process and one
 * shared across processes, and its result is stored only if the session has not changed since it
 * was loaded. The status functions work on the session or token passed to them.
 */
#include "auth/account.hpp"

#include <fmt/format.h>

namespace norv::auth {

namespace {

constexpr std::string_view sign_in_hint = "sign in from Norv Suite";

std::optional<std::string> text_claim(const std::optional<json>& claims, const char* name) {
  if (!claims || !claims->is_object()) return std::nullopt;
  auto it = claims->find(name);
  if (it == claims->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<Session> session_ensure_fresh(const SessionStore& store, uint64_t now, const SessionRefresher& refresh) {
  // Both locks come before the load, so a caller that waited out another's refresh loads the new
  // session and need not refresh again.
  std::lock_guard refresh_lock(session_refresh_lock);
  auto across_processes = store.lock_for_refresh();
  if (!across_processes) return fail(across_processes.error());
  // Read before the load, so that a sign-in or sign-out in this process from here on makes the
  // snapshot stale.
  const uint64_t snapshot = session_generation.load();
  auto loaded = store.load();
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(fmt::format("not signed in to Norv ID on this computer — {}", sign_in_hint));
  const Session& current = **loaded;
  // With now at 1000, an expiry of 1060 is refreshed and one of 1061 is kept.
  if (current.access_token && current.access_expires_at && now + freshness_margin_secs < *current.access_expires_at) {
    return current;
  }
  auto fresh = refresh(current);
  if (!fresh) {
    if (fresh.error().retryable) {
      return fail(fmt::format("could not refresh the Norv ID session: {}", fresh.error().message));
    }
    {
      std::lock_guard store_lock(session_store_lock);
      // A session stored by a new sign-in during the network call must survive, so only the
      // refused one is removed.
      if (session_is_current(store, snapshot, current)) {
        (void)store.remove();
        ++session_generation;
      }
    }
    return fail(fmt::format("the Norv ID session has ended ({}) — {} again", fresh.error().message, sign_in_hint));
  }
  auto outcome = session_replace_if_current(store, snapshot, current, *fresh);
  if (!outcome) return fail(outcome.error());
  if (!outcome->stored) return fail("the Norv ID session changed while it was being refreshed");
  return *fresh;
}

TokenResult<Session> refresh_session_adapter(const Session& session) {
  return refresh_session(session, production_token_options());
}

AuthStatus auth_status(const std::optional<Session>& session, uint64_t now) {
  AuthStatus status;
  if (!session) return status;
  status.signed_in = true;
  auto claims = id_token_claims(session->id_token);
  status.email = text_claim(claims, "email");
  status.name = text_claim(claims, "name");
  status.id_token_fresh = now + freshness_margin_secs < session->expires_at;
  return status;
}

ordered_json auth_status_json(const AuthStatus& s) {
  ordered_json j;
  j["signed_in"] = s.signed_in;
  j["email"] = s.email ? ordered_json(*s.email) : ordered_json(nullptr);
  j["name"] = s.name ? ordered_json(*s.name) : ordered_json(nullptr);
  j["id_token_fresh"] = s.id_token_fresh;
  j["client_id"] = s.client_id;
  return j;
}

std::optional<std::string> id_token_email(std::string_view id_token) {
  return text_claim(id_token_claims(id_token), "email");
}

}  // namespace norv::auth
