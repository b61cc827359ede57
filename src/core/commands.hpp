#pragma once
// The command surface the page calls through the invoke bridge.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_out.hpp"
#include "base/result.hpp"
#include "core/cli.hpp"
#include "core/lifecycle.hpp"
#include "core/worker_pool.hpp"
#include "platform/shell/shell.hpp"

namespace norv::core {

// What app_version answers: the text "--version" prints, not the package version.
inline constexpr std::string_view app_version_text = cli_version;
inline constexpr std::string_view refused_address_text = "refusing to open that address";

// The answer of a task command, written as JSON in its declared order.
using Answer = Result<ordered_json>;
// Sends a named event to every window; callable from any thread.
using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The bodies of the task commands, one slot each. An empty slot is a
// component this build does not have yet: its command reads and checks its
// arguments and then fails with a plain message. Every slot runs on a pool
// thread; the command table says which ones run inside a BusyGuard.
struct CommandHandlers {
  std::function<Answer(bool refresh)> shelf_load;
  std::function<Answer(const std::string& slug)> preflight_cmd;
  std::function<Answer(const std::string& slug)> app_exists;
  std::function<Answer(const EventSink& events, const std::string& slug, bool overwrite)> install_cmd;
  std::function<Answer(const std::string& slug, bool force)> launch_cmd;
  std::function<Answer(const std::string& slug, bool reinstall)> update_cmd;
  std::function<Answer()> auth_status_cmd;
  std::function<Answer()> sign_in_cmd;
  std::function<Answer()> sign_out_cmd;
  std::function<Answer()> learning_cmd;
  std::function<Answer()> connections_cmd;
  std::function<Answer()> allowance_cmd;
  std::function<Answer(const std::string& code)> redeem_voucher_cmd;
  // The "events" array as sent; the slot reads its records and checks them.
  std::function<Answer(const nlohmann::json& events)> release_counts;
  std::function<Answer(const nlohmann::json& events)> release_inventory;
  std::function<Answer(const std::string& event, const std::string& product)> suite_metric;
  std::function<Answer(const std::string& action, const std::string& input, const std::string& owner)> lumeth_cmd;
};

// Whether name is one of the page's commands.
bool is_command_name(std::string_view name);

// Whether open_hub_url_cmd may open this address.
bool check_hub_url(std::string_view url);

// One row of the command table in commands.cpp.
struct CommandRow;

class CommandSurface {
 public:
  struct Deps {
    CommandHandlers handlers;
    std::function<Status(std::string_view url)> open_in_browser;
    std::shared_ptr<Lifecycle> lifecycle;
    EventSink events;
  };
  // Tasks use the surface until they end: the pool must be joined before
  // the surface goes.
  CommandSurface(Deps deps, WorkerPool& pool) : deps_(std::move(deps)), pool_(pool) {}

  // Main thread. True when name is a command: the reply is then settled
  // already (a command that answers at once) or owned by a task that will.
  // False leaves the reply unsettled.
  bool dispatch_command(const std::string& name, const nlohmann::json& args, const shell::Reply& reply);

 private:
  void start_task(const CommandRow& command, const nlohmann::json& args, const shell::Reply& reply);

  Deps deps_;
  WorkerPool& pool_;
};

}  // namespace norv::core
