/*
 * Settles a command call once and turns its answer into JSON text. Copies of a Reply share one
 * State, so the first resolve or reject through any copy takes the delivery function under the
 * mutex, and later ones return at once. Writing and delivering then happen outside the lock, on
 * the thread that answered.
 */
#include <exception>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "base/json_out.hpp"
#include "platform/shell/shell.hpp"

namespace norv::shell {

struct Reply::State {
  std::mutex mutex;
  bool settled = false;
  std::function<void(bool, std::string)> deliver_text;
};

Reply Reply::make_text(std::function<void(bool ok, std::string payload_json)> deliver) {
  auto state = std::make_shared<State>();
  state->deliver_text = std::move(deliver);
  return Reply(std::move(state));
}

namespace {

using Payload = std::variant<nlohmann::json, nlohmann::ordered_json>;

void settle(Reply::State& s, bool ok, Payload payload) {
  std::function<void(bool, std::string)> deliver_text;
  {
    std::lock_guard lock(s.mutex);
    if (s.settled) return;
    s.settled = true;
    // Moved out so that delivery runs unlocked; a deliver that asks settled() would otherwise
    // deadlock.
    deliver_text = std::move(s.deliver_text);
  }
  if (!deliver_text) return;
  std::string text;
  try {
    // The variant keeps ordered_json as it is up to this point. Converted to plain json,
    // {"b":1,"a":2} would come out with "a" first.
    text = std::visit([](const auto& v) { return compact_json(v); }, payload);
  } catch (const std::exception& e) {
    // The answer could not be written: the call fails with the writer's text.
    ok = false;
    text = compact_json(nlohmann::json(std::string(e.what())));
  }
  deliver_text(ok, std::move(text));
}

}  // namespace

void Reply::resolve(nlohmann::json value) const { settle(*state_, true, Payload(std::in_place_type<nlohmann::json>, std::move(value))); }
void Reply::resolve_ordered(nlohmann::ordered_json value) const {
  settle(*state_, true, Payload(std::in_place_type<nlohmann::ordered_json>, std::move(value)));
}
// The message travels as a JSON string, so a plain no arrives as "no", quotes included.
void Reply::reject(std::string message) const { settle(*state_, false, Payload(std::in_place_type<nlohmann::json>, std::move(message))); }
bool Reply::settled() const {
  std::lock_guard lock(state_->mutex);
  return state_->settled;
}

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace norv::shell
