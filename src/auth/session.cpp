/*
 * Keeps the signed-in session as one JSON entry in protected storage and decides when a stored
 * session may be replaced. Replacing, storing anew and signing out each hold session_store_lock
 * and raise session_generation after the change. Code that noted the generation before slow work,
 * such as a token refresh, can then tell that the session changed meanwhile and drop its result.
 */
#include "auth/session.hpp"

#include <unistd.h>

#include "auth/protected_store.hpp"
#include "base/json_out.hpp"
#include "base/json_read.hpp"
#include "platform/folders.hpp"

namespace norv::auth {

std::atomic<uint64_t> session_generation{0};
// Held through a refresh's network call and taken before session_store_lock; the reverse order
// could deadlock.
std::mutex session_refresh_lock;
std::mutex session_store_lock;

namespace {

constexpr std::string_view entry_name = "session";
// Names only a lock, not an entry: protected_lock turns it into the file ".session-sign-out.lock".
constexpr std::string_view sign_out_lock_name = "session-sign-out";

// The order is fixed by the index switch in read_session and by the mask below, whose bits 0 and 2
// line up with id_token and expires_at.
constexpr std::string_view session_fields[] = {"id_token", "refresh_token", "expires_at", "access_token",
                                              "access_expires_at"};
constexpr RecordShape session_shape{"Session", session_fields, 0b00101, false};

JsonResult<Session> read_session(const JsonValue& v) {
  Session s;
  auto st = read_record(v, session_shape, [&](size_t index, const JsonValue& value) -> JsonStatus {
    switch (index) {
      case 0: return read_value(value, s.id_token);
      case 1: return read_value(value, s.refresh_token);
      case 2: return read_value(value, s.expires_at);
      case 3: return read_value(value, s.access_token);
      default: return read_value(value, s.access_expires_at);
    }
  });
  if (!st) return std::unexpected(st.error());
  return s;
}

}  // namespace

std::string session_to_json(const Session& s) {
  ordered_json j;
  j["id_token"] = s.id_token;
  j["refresh_token"] = s.refresh_token ? ordered_json(*s.refresh_token) : ordered_json(nullptr);
  j["expires_at"] = s.expires_at;
  if (s.access_token) j["access_token"] = *s.access_token;
  if (s.access_expires_at) j["access_expires_at"] = *s.access_expires_at;
  return compact_json(j);
}

Result<Session> session_from_json(std::string_view text) {
  auto s = read_json(text, read_session);
  if (!s) return fail(std::string(session_unreadable_error));
  return s;
}

Result<std::optional<Session>> session_load() {
  auto bytes = protected_file(entry_name, std::nullopt);
  if (!bytes) return fail(bytes.error());
  // An entry that does not exist reads as empty, which means signed out and is not an error.
  if (bytes->empty()) return std::optional<Session>();
  auto s = session_from_json(*bytes);
  if (!s) return fail(s.error());
  return std::optional<Session>(std::move(*s));
}

Status session_save(const Session& session) {
  std::string text = session_to_json(session);
  auto done = protected_file(entry_name, std::string_view(text));
  if (!done) return fail(done.error());
  return {};
}

Status session_delete() {
  // Empty data asks protected_file to delete, which also succeeds when the entry is already gone.
  auto done = protected_file(entry_name, std::string_view());
  if (!done) return fail(done.error());
  return {};
}

namespace {
class ProtectedSessionStore final : public SessionStore {
 public:
  Result<std::optional<Session>> load() const override { return session_load(); }
  Status save(const Session& session) const override { return session_save(session); }
  Status remove() const override { return session_delete(); }
  Result<platform::FileLock> lock_for_refresh() const override { return protected_lock(entry_name); }
  Result<platform::FileLock> lock_for_sign_out() const override { return protected_lock(sign_out_lock_name); }
};
}  // namespace

const SessionStore& protected_session_store() {
  static const ProtectedSessionStore store;
  return store;
}

// Call with session_store_lock held, or the answer may be stale before it is used. The generation
// counts only this process's changes; comparing refresh tokens catches a session replaced by
// another process. A store that cannot be read counts as not current.
bool session_is_current(const SessionStore& store, uint64_t generation, const Session& expected) {
  if (session_generation.load() != generation) return false;
  auto loaded = store.load();
  if (!loaded || !*loaded) return false;
  return (*loaded)->refresh_token == expected.refresh_token;
}

// If the refresh began at generation 7 and a sign-in has raised it to 8, this returns without
// saving and the new session stays; if it is still 7, the save raises it to 8.
Result<ReplaceOutcome> session_replace_if_current(const SessionStore& store, uint64_t generation,
                                                  const Session& expected, const Session& fresh) {
  std::lock_guard lock(session_store_lock);
  if (!session_is_current(store, generation, expected)) return ReplaceOutcome{};
  if (auto st = store.save(fresh); !st) return fail(st.error());
  uint64_t now = ++session_generation;
  return ReplaceOutcome{true, now};
}

Status session_store_new(const SessionStore& store, const Session& session) {
  std::lock_guard lock(session_store_lock);
  if (auto st = store.save(session); !st) return st;
  // A refresh already under way now finds its snapshot stale and cannot overwrite this session.
  ++session_generation;
  return {};
}

Status session_store_new(const Session& session) { return session_store_new(protected_session_store(), session); }

Status sign_out() {
  // Taken as the hub's cache writes take it, so that no process writes the
  // cache again for this session once it is gone. Not the refresh lock: a
  // sign-out never waits for a refresh's network call.
  auto across_processes = protected_session_store().lock_for_sign_out();
  std::lock_guard lock(session_store_lock);
  if (auto st = session_delete(); !st) return st;
  // Reached only once the entry is gone; a failed delete returns above with the generation and the
  // cache file untouched.
  ++session_generation;
  ::unlink(hub_cache_path().c_str());
  return {};
}

std::filesystem::path hub_cache_path() { return platform::app_data_dir() / "hub-cache.json"; }

}  // namespace norv::auth
