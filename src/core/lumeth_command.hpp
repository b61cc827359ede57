#pragma once
// The body of the assistant's page command.
#include <functional>

#include "core/commands.hpp"
#include "lumeth/connection.hpp"
#include "lumeth/services.hpp"

namespace norv::core {

// Asked afresh on every call, like the other bodies' services.
using LumethServicesSource = std::function<lumeth::LumethServices()>;

// Fills lumeth_cmd. Its connect actions mark the process busy themselves.
void fill_lumeth_command(CommandHandlers& handlers, LumethServicesSource services);

// The built-in hosts and the process's busy mark. The destroyed-window hook
// and sign-out take lumeth::disconnect_work_apps.
lumeth::LumethServices production_lumeth_services();

}  // namespace norv::core
