#pragma once
// The bodies of the page's suite-service commands: learning, connections,
// the AI allowance, vouchers, release statistics and journey steps.
#include <functional>

#include "core/commands.hpp"
#include "hub/services.hpp"

namespace norv::core {

// Asked afresh on every call, so that each call sees the environment
// (NORV_ALLOWANCE_GATEWAY, LOCALAPPDATA) as it is then.
using HubServicesSource = std::function<hub::Services()>;

// Fills learning_cmd, connections_cmd, allowance_cmd, redeem_voucher_cmd,
// release_counts, release_inventory and suite_metric.
void fill_service_commands(CommandHandlers& handlers, HubServicesSource services);

}  // namespace norv::core
