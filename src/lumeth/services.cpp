/*
 * Fills the record that the rest of the assistant works through; fields not set here, such as the
 * clocks and timeouts, keep their defaults from the header.
 */
#include "lumeth/services.hpp"

#include "base/hosts.hpp"
#include "platform/browser.hpp"
#include "lumeth/local_model.hpp"

namespace norv::lumeth {

LumethServices LumethServices::production(std::function<void()> busy_begin, std::function<void()> busy_end) {
  LumethServices fx;
  fx.id_issuer = std::string(hosts::norv_id);
  fx.mcp_base = std::string(hosts::mcp_server);
  fx.model_server = std::string(local_model_server);
  // Only a pointer is kept, so the record does not own the store.
  fx.store = &auth::protected_session_store();
  fx.open_browser = [](std::string_view url) { return platform::open_in_browser(url); };
  fx.busy_begin = std::move(busy_begin);
  fx.busy_end = std::move(busy_end);
  return fx;
}

}  // namespace norv::lumeth
