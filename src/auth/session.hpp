#pragma once
// The signed-in Norv ID session, kept in the protected entry "session".
// Nothing of it stays in memory between operations; the generation counter
// and the two locks let concurrent users change it safely.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_lock.hpp"

namespace norv::auth {

struct Session {
  std::string id_token;
  std::optional<std::string> refresh_token;
  uint64_t expires_at = 0;
  std::optional<std::string> access_token;
  std::optional<uint64_t> access_expires_at;
  bool operator==(const Session&) const = default;
};

inline constexpr std::string_view session_unreadable_error = "Sign in again to renew this session.";

// The compact stored form, members in declared order.
std::string session_to_json(const Session& session);
// The strict reader: members in any order, unknown members ignored, a
// repeated member, a wrong type or trailing text refused.
Result<Session> session_from_json(std::string_view text);

// The protected entry itself; sign-in and sign-out use these directly.
Result<std::optional<Session>> session_load();
Status session_save(const Session& session);
Status session_delete();

// What the freshness check and the compare-and-store operations reach the
// stored session through. The program has one (protected_session_store);
// tests hand in their own.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual Result<std::optional<Session>> load() const = 0;
  virtual Status save(const Session& session) const = 0;
  // The store's delete.
  virtual Status remove() const = 0;
  // Held across load, refresh and store, so that other processes sharing
  // the store wait and then find the refreshed session. A store only this
  // process sees needs none.
  virtual Result<platform::FileLock> lock_for_refresh() const { return platform::FileLock(); }
  // Held only briefly, never across a network call: sign-out takes it, and
  // so does every write that must not outlive a sign-out (the hub cache),
  // so that another process's sign-out comes wholly before or after it.
  virtual Result<platform::FileLock> lock_for_sign_out() const { return platform::FileLock(); }
};

const SessionStore& protected_session_store();

// Moves after every change of the stored session in this process.
extern std::atomic<uint64_t> session_generation;
// Always taken in this order; the store lock is never held across a network call.
extern std::mutex session_refresh_lock;
extern std::mutex session_store_lock;

// The generation is unchanged and the store still holds a session with the
// expected refresh token. Callers hold the store lock.
bool session_is_current(const SessionStore& store, uint64_t generation, const Session& expected);

struct ReplaceOutcome {
  bool stored = false;
  uint64_t generation = 0;  // the counter after the store, when stored
};

// Stores fresh only while expected is still current.
Result<ReplaceOutcome> session_replace_if_current(const SessionStore& store, uint64_t generation,
                                                  const Session& expected, const Session& fresh);

// Stores a new session over whatever was stored (in the protected store
// unless another is given).
Status session_store_new(const SessionStore& store, const Session& session);
Status session_store_new(const Session& session);

// Deletes the stored session and the hub cache.
Status sign_out();

std::filesystem::path hub_cache_path();

}  // namespace norv::auth
