/*
 * Turns the stored sign-in into credentials, sends hub requests and keeps fetched sections in a
 * cache file. hub_credentials comes first: its result carries the token, the lowercased email and
 * the session generation that later steps compare to notice an account change. hub_get folds
 * transport errors, statuses and bodies into one HubReply. The answer builders give the page one
 * shape and fall back on the cached section of the same email when the session is stale or the
 * services are offline. Conditional cache writes check the session and write under the same locks.
 */
#include "hub/hub.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/json_outside.hpp"
#include "base/text_clean.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace norv::hub {

namespace {

constexpr std::string_view signed_out_message = "Sign in with Norv ID to see this.";
constexpr std::string_view stale_message = "Your Norv ID sign-in has expired. Sign in again to refresh.";
constexpr std::string_view changed_message = "Your Norv ID account changed. Refresh to load the new account.";

HubCredentials of_kind(HubCredentials::Kind kind, std::optional<std::string> email = std::nullopt) {
  HubCredentials c;
  c.kind = kind;
  c.email = std::move(email);
  return c;
}

HubCredentials ready(std::string token, const std::string& email, uint64_t generation) {
  HubCredentials c;
  c.kind = HubCredentials::Kind::ready;
  c.token = std::move(token);
  // Lowercased here because the cache owner and the stored session are later compared with it
  // exactly.
  c.email = unicode_lower(email);
  c.generation = generation;
  return c;
}

json with_cached(std::string_view state, std::string message, const std::filesystem::path& path,
                 const std::optional<std::string>& email, std::string_view section) {
  // Without an email, or without a cached section for it, the same state and message go out with
  // no cached data.
  if (email) {
    if (auto cached = hub_cache_read(path, *email, section)) {
      return hub_answer(state, std::move(message), std::move(cached->data), cached->as_of, true);
    }
  }
  return hub_answer(state, std::move(message));
}

// An empty optional means the text did not parse; a body of plain null is still a value.
std::optional<json> parse_whole(std::string_view body) {
  json value = parse_outside_json(body);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

HubCredentials hub_credentials(const Services& services, uint64_t now) {
  using Kind = HubCredentials::Kind;
  std::lock_guard refresh_lock(auth::session_refresh_lock);
  // Other processes sharing the store wait too, and then find the renewed session.
  auto across_processes = services.store->lock_for_refresh();
  if (!across_processes) return of_kind(Kind::signed_out);
  // Read before the session is loaded, so a sign-in or sign-out that this process makes afterwards
  // leaves g behind the counter and is noticed.
  const uint64_t g = auth::session_generation.load();
  auto loaded = services.store->load();
  if (!loaded || !*loaded) return of_kind(Kind::signed_out);
  const auth::Session& old = **loaded;
  auto email = auth::id_token_email(old.id_token);
  // The comparison is strict: a token that expires exactly hub_margin_secs from now is already
  // renewed.
  if (now + hub_margin_secs < old.expires_at) {
    if (!email) return of_kind(Kind::signed_out);
    return ready(old.id_token, *email, g);
  }
  auto fresh = services.refresh(old);
  // The old email goes along so that the stale answer can still show that account's cached
  // section.
  if (!fresh) return of_kind(Kind::stale, email);
  // The renewed session is kept only if the old one is still current; otherwise a sign-out or a
  // new sign-in during the refresh would be overwritten.
  auto outcome = auth::session_replace_if_current(*services.store, g, old, *fresh);
  if (!outcome || !outcome->stored) return of_kind(Kind::changed);
  // A renewed token that is already within the margin is reported as stale instead of being
  // refreshed again.
  if (!(now + hub_margin_secs < fresh->expires_at)) return of_kind(Kind::stale, email);
  auto fresh_email = auth::id_token_email(fresh->id_token);
  // A renewed token may carry no email; it continues the same session, so the earlier address
  // stands in.
  if (!fresh_email) fresh_email = email;
  if (!fresh_email) return of_kind(Kind::signed_out);
  return ready(fresh->id_token, *fresh_email, outcome->generation);
}

// All five keys are present in each answer, with null for a missing message or as_of.
json hub_answer(std::string_view state, std::optional<std::string> message, json data, std::optional<uint64_t> as_of,
                bool cached) {
  json answer = json::object();
  answer["as_of"] = as_of ? json(*as_of) : json(nullptr);
  answer["cached"] = cached;
  answer["data"] = std::move(data);
  answer["message"] = message ? json(std::move(*message)) : json(nullptr);
  answer["state"] = state;
  return answer;
}

json hub_account_answer(const HubCredentials& credentials, const std::filesystem::path& cache_path,
                        std::string_view section) {
  switch (credentials.kind) {
    // No cached section is offered here, as it may belong to the previous account.
    case HubCredentials::Kind::changed: return hub_answer("changed", std::string(changed_message));
    case HubCredentials::Kind::stale: {
      std::optional<std::string> email;
      if (credentials.email) email = unicode_lower(*credentials.email);
      return with_cached("stale", std::string(stale_message), cache_path, email, section);
    }
    default: return hub_answer("signed_out", std::string(signed_out_message));
  }
}

json hub_offline_answer(std::string message, const std::filesystem::path& cache_path, std::string_view email,
                        std::string_view section) {
  return with_cached("offline", std::move(message), cache_path, std::string(email), section);
}

// Credentials that were not ready carry no meaningful generation, so their answer passes through
// untouched.
json hub_generation_check(json answer, bool was_ready, uint64_t generation) {
  if (was_ready && auth::session_generation.load() != generation) {
    return hub_account_answer(of_kind(HubCredentials::Kind::changed), {}, {});
  }
  return answer;
}

// ---------------------------------------------------------------------------

HubReply hub_reply_outcome(long status, json value) {
  HubReply r;
  if (status >= 200 && status <= 299) {
    r.kind = HubReply::Kind::value;
    r.value = std::move(value);
    return r;
  }
  if (status == 401) {
    r.kind = HubReply::Kind::unauthorized;
    return r;
  }
  if (status == 403) {
    // A 403 counts as unauthorized unless its body names one of the two account problems below.
    r.kind = HubReply::Kind::unauthorized;
    if (value.is_object()) {
      auto it = value.find("error");
      if (it != value.end() && it->is_string()) {
        if (*it == "ambiguous_account") r.kind = HubReply::Kind::ambiguous_account;
        else if (*it == "link_required") r.kind = HubReply::Kind::link_required;
      }
    }
    return r;
  }
  // Whatever is left, redirects included, ends here; a 404 gives the text "HTTP 404".
  r.kind = HubReply::Kind::failed;
  r.text = fmt::format("HTTP {}", status);
  return r;
}

HubReply hub_get(const Services& services, const std::string& url, std::string_view token) {
  platform::HttpRequest request;
  request.url = url;
  request.timeout = services.hub_timeout;
  auto reply = bearer_send(services, std::move(request), token, hub_reply_cap);
  if (!reply) {
    HubReply r;
    r.text = reply.error();
    return r;
  }
  if (auto value = parse_whole(reply->body)) return hub_reply_outcome(reply->status, std::move(*value));
  // At 400 and above the status says enough without a JSON body: a 401 with an HTML page is still
  // unauthorized, and a 502 becomes "HTTP 502". Below 400 the missing JSON is itself the failure.
  if (reply->status < 400) {
    HubReply r;
    r.text = "the reply was not JSON";
    return r;
  }
  return hub_reply_outcome(reply->status, nullptr);
}

std::string lms_resource_url(std::string_view lms_origin, std::string_view resource_id) {
  std::string out(lms_origin);
  out += "/resources/";
  // Works on bytes, so "a/b" becomes "a%2Fb" and a two-byte UTF-8 letter becomes two escapes. The
  // unsigned type keeps bytes above 127 from turning negative.
  for (unsigned char c : resource_id) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~';
    if (keep) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<CachedSection> hub_cache_read(const std::filesystem::path& path, std::string_view email,
                                            std::string_view section) {
  auto text = platform::read_file(path, hub_cache_cap);
  if (!text) return std::nullopt;
  auto doc = parse_whole(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto owner = doc->find("email");
  // The file belongs to one account, and another owner counts as a miss. The match is exact, so
  // callers pass the lowercased email.
  if (owner == doc->end() || !owner->is_string() || owner->get_ref<const std::string&>() != email) return std::nullopt;
  auto part = doc->find(section);
  if (part == doc->end() || !part->is_object()) return std::nullopt;
  auto as_of = part->find("as_of");
  auto data = part->find("data");
  if (as_of == part->end() || data == part->end()) return std::nullopt;
  // Negative and fractional times are refused, so the conversion to uint64_t below cannot wrap.
  if (!as_of->is_number_unsigned() && !(as_of->is_number_integer() && as_of->get<int64_t>() >= 0)) return std::nullopt;
  return CachedSection{as_of->get<uint64_t>(), std::move(*data)};
}

void hub_cache_write(const std::filesystem::path& path, std::string_view email, std::string_view section,
                     uint64_t as_of, const json& data) {
  // Other sections survive only if the file already belongs to this email; a missing, unreadable
  // or foreign file is replaced by a new document. Write failures are ignored, which costs no more
  // than the cached copy.
  json doc;
  if (auto text = platform::read_file(path, hub_cache_cap)) {
    if (auto old = parse_whole(*text); old && old->is_object()) {
      auto owner = old->find("email");
      if (owner != old->end() && owner->is_string() && owner->get_ref<const std::string&>() == email) {
        doc = std::move(*old);
      }
    }
  }
  if (!doc.is_object()) doc = json{{"email", email}};
  doc[std::string(section)] = json{{"as_of", as_of}, {"data", data}};
  (void)platform::create_private_dirs(path.parent_path());
  platform::WriteOptions options;
  // For a path ending in "hub.json" this gives "hub.tmp".
  options.temp_name = path.stem().string() + ".tmp";
  options.mode = 0600;
  (void)platform::write_file_atomic(path, compact_json(doc), options);
}

namespace {

// The generation only moves for changes made by this process; another
// process's sign-out or sign-in shows in the stored session itself.
// Callers hold the store lock and the store's sign-out lock.
bool still_signed_in_as(const auth::SessionStore& store, const HubCredentials& credentials) {
  if (!credentials.ready() || !credentials.email) return false;
  if (auth::session_generation.load() != credentials.generation) return false;
  auto loaded = store.load();
  if (!loaded || !*loaded) return false;
  const auth::Session& stored = **loaded;
  // An equal token settles it. A different one may just be a renewal by another process, so the
  // email decides.
  if (stored.id_token == credentials.token) return true;
  auto email = auth::id_token_email(stored.id_token);
  return email && unicode_lower(*email) == *credentials.email;
}

}  // namespace

// while_current runs with both locks held, so no sign-out that takes them can slip in between the
// check and the callback. A lock that cannot be had counts as not current, and the callback is
// then skipped.
bool hub_session_current(const auth::SessionStore& store, const HubCredentials& credentials,
                         const std::function<void()>& while_current) {
  auto across_processes = store.lock_for_sign_out();
  if (!across_processes) return false;
  std::lock_guard store_lock(auth::session_store_lock);
  if (!still_signed_in_as(store, credentials)) return false;
  if (while_current) while_current();
  return true;
}

bool hub_cache_write_if_current(const auth::SessionStore& store, const std::filesystem::path& path,
                                const HubCredentials& credentials, std::string_view section, uint64_t as_of,
                                const json& data) {
  // The email can be dereferenced because the callback runs only after the check has found one.
  return hub_session_current(store, credentials,
                             [&] { hub_cache_write(path, *credentials.email, section, as_of, data); });
}

}  // namespace norv::hub
