/*
 * Routes the page's lumeth_cmd to the lumeth dispatcher, building the services anew for each call
 * and handing action, input and owner over unchanged.
 */
#include "core/lumeth_command.hpp"

#include "core/lifecycle.hpp"
#include "lumeth/dispatch.hpp"

namespace norv::core {

void fill_lumeth_command(CommandHandlers& handlers, LumethServicesSource services) {
  // The closure takes over the source, because it outlives this call.
  handlers.lumeth_cmd = [services = std::move(services)](const std::string& action, const std::string& input,
                                                         const std::string& owner) -> Answer {
    return lumeth::lumeth_dispatch(action, input, owner, services());
  };
}

lumeth::LumethServices production_lumeth_services() {
  return lumeth::LumethServices::production([] { busy_guard_begin(); }, [] { busy_guard_end(); });
}

}  // namespace norv::core
