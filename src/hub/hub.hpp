#pragma once
// What the two hub sections share: the bearer for the suite services, the
// answer record, the authenticated GET and the per-account cache.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_out.hpp"
#include "hub/services.hpp"

namespace norv::hub {

inline constexpr uint64_t hub_margin_secs = 60;
inline constexpr size_t hub_reply_cap = 1'048'576;
// The cache holds a few sections of at most one reply each; a file beyond
// this is not ours to trust and reads as no cache.
inline constexpr size_t hub_cache_cap = 8 * hub_reply_cap;
inline constexpr size_t transport_text_limit = 120;

struct HubCredentials {
  enum class Kind { ready, signed_out, stale, changed };
  Kind kind = Kind::signed_out;
  std::string token;                 // ready: the ID token
  std::optional<std::string> email;  // ready: lower-cased; stale: as the claim stands
  uint64_t generation = 0;           // ready: the generation the token belongs to

  bool ready() const { return kind == Kind::ready; }
};

// The ID token for the suite services, renewed when it expires within a
// minute; never deletes the stored session.
HubCredentials hub_credentials(const Services& services, uint64_t now);

// {"as_of","cached","data","message","state"}, members in byte order.
json hub_answer(std::string_view state, std::optional<std::string> message = std::nullopt,
                json data = nullptr, std::optional<uint64_t> as_of = std::nullopt, bool cached = false);

// For credentials that are not ready: "signed_out", "stale" (with the
// cached section of that email, if any) or "changed".
json hub_account_answer(const HubCredentials& credentials, const std::filesystem::path& cache_path,
                        std::string_view section);
json hub_offline_answer(std::string message, const std::filesystem::path& cache_path, std::string_view email,
                        std::string_view section);
// The answer, or "changed" when the session generation moved from the
// credentials' generation.
json hub_generation_check(json answer, bool was_ready, uint64_t generation);

// ---------------------------------------------------------------------------

struct HubReply {
  enum class Kind { value, link_required, ambiguous_account, unauthorized, failed };
  Kind kind = Kind::failed;
  json value;        // value: the parsed 2xx reply
  std::string text;  // failed: for the user
};

HubReply hub_get(const Services& services, const std::string& url, std::string_view token);
HubReply hub_reply_outcome(long status, json value);

// "{lms}/resources/{id}", the id percent-encoded byte by byte.
std::string lms_resource_url(std::string_view lms_origin, std::string_view resource_id);

struct CachedSection {
  uint64_t as_of = 0;
  json data;
};
std::optional<CachedSection> hub_cache_read(const std::filesystem::path& path, std::string_view email,
                                            std::string_view section);
// Never fails visibly; another account's file is replaced whole.
void hub_cache_write(const std::filesystem::path& path, std::string_view email, std::string_view section,
                     uint64_t as_of, const json& data);

// True while the credentials still hold: the session generation is theirs
// and the stored session, as another process may have left it, is still
// their account. while_current runs under the same locks, so no sign-out of
// any process comes between the check and what it does.
bool hub_session_current(const auth::SessionStore& store, const HubCredentials& credentials,
                         const std::function<void()>& while_current = {});
// Writes the section only while the credentials hold (hub_session_current).
// False: they do not; nothing written.
bool hub_cache_write_if_current(const auth::SessionStore& store, const std::filesystem::path& path,
                                const HubCredentials& credentials, std::string_view section, uint64_t as_of,
                                const json& data);

}  // namespace norv::hub
