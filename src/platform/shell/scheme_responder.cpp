/*
 * Passes one scheme response to its deliver function, from whichever thread answers first. Copies
 * of a responder share one State, in which an empty deliver means answered.
 */
#include <mutex>

#include "platform/shell/shell.hpp"

namespace norv::shell {

struct SchemeResponder::State {
  std::mutex mutex;
  std::function<void(SchemeResponse)> deliver;  // empty once answered

  // A handler that lost its responder must not leave the page waiting.
  ~State() {
    // No lock is needed, since the last owner is gone.
    if (deliver) deliver(SchemeResponse{.status = 500, .content_type = "text/plain", .body = "no answer"});
  }
};

SchemeResponder SchemeResponder::make(std::function<void(SchemeResponse)> deliver) {
  auto state = std::make_shared<State>();
  state->deliver = std::move(deliver);
  return SchemeResponder(std::move(state));
}

void SchemeResponder::respond(SchemeResponse response) const {
  std::function<void(SchemeResponse)> deliver;
  {
    std::lock_guard lock(state_->mutex);
    // Exchanging with null marks the request answered under the lock; deliver then runs unlocked,
    // so it may call responded().
    deliver = std::exchange(state_->deliver, nullptr);
  }
  if (deliver) deliver(std::move(response));
}

bool SchemeResponder::responded() const {
  std::lock_guard lock(state_->mutex);
  return !state_->deliver;
}

AsyncSchemeHandler answer_at_once(SchemeHandler handler) {
  return [handler = std::move(handler)](const SchemeRequest& request, SchemeResponder responder) {
    responder.respond(handler(request));
  };
}

}  // namespace norv::shell
