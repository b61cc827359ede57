#include <mutex>

#include "platform/shell/shell.hpp"

namespace norv::shell {

struct Reply::State {
  std::mutex mutex;
  bool settled = false;
  std::function<void(bool, nlohmann::json)> deliver;
};

Reply Reply::make(std::function<void(bool ok, nlohmann::json payload)> deliver) {
  auto state = std::make_shared<State>();
  state->deliver = std::move(deliver);
  return Reply(std::move(state));
}

namespace {
void settle(Reply::State& s, bool ok, nlohmann::json payload);
}

void Reply::resolve(nlohmann::json value) const { settle(*state_, true, std::move(value)); }
void Reply::reject(std::string message) const { settle(*state_, false, nlohmann::json(std::move(message))); }
bool Reply::settled() const {
  std::lock_guard lock(state_->mutex);
  return state_->settled;
}

namespace {
void settle(Reply::State& s, bool ok, nlohmann::json payload) {
  std::function<void(bool, nlohmann::json)> deliver;
  {
    std::lock_guard lock(s.mutex);
    if (s.settled) return;
    s.settled = true;
    deliver = std::move(s.deliver);
  }
  if (deliver) deliver(ok, std::move(payload));
}
}  // namespace

}  // namespace norv::shell
