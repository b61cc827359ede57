#include "core/commands.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "base/hosts.hpp"

namespace norv::core {

namespace {

enum Cmd : int {
  update_center,
  app_version,
  open_url_cmd,
  open_hub_url_cmd,
  open_approvals_cmd,
  open_connect_assistant_cmd,
  shelf_load,
  preflight_cmd,
  app_exists,
  install_cmd,
  launch_cmd,
  update_cmd,
  auth_status_cmd,
  sign_in_cmd,
  sign_out_cmd,
  learning_cmd,
  connections_cmd,
  allowance_cmd,
  redeem_voucher_cmd,
  release_counts,
  release_inventory,
  suite_metric,
  lumeth_cmd,
  command_count,
};

constexpr int immediate_count = 6;  // the first six answer on the main thread

struct Named {
  std::string_view name;
  Cmd cmd;
};

// Names by length, in the order they are compared within a length.
constexpr Named by_length_10[] = {{"shelf_load", shelf_load},
                                  {"app_exists", app_exists},
                                  {"launch_cmd", launch_cmd},
                                  {"update_cmd", update_cmd},
                                  {"lumeth_cmd", lumeth_cmd}};
constexpr Named by_length_11[] = {{"install_cmd", install_cmd}, {"app_version", app_version}, {"sign_in_cmd", sign_in_cmd}};
constexpr Named by_length_12[] = {{"open_url_cmd", open_url_cmd},
                                  {"suite_metric", suite_metric},
                                  {"sign_out_cmd", sign_out_cmd},
                                  {"learning_cmd", learning_cmd}};
constexpr Named by_length_13[] = {
    {"update_center", update_center}, {"preflight_cmd", preflight_cmd}, {"allowance_cmd", allowance_cmd}};
constexpr Named by_length_14[] = {{"release_counts", release_counts}};
constexpr Named by_length_15[] = {{"auth_status_cmd", auth_status_cmd}, {"connections_cmd", connections_cmd}};
constexpr Named by_length_16[] = {{"open_hub_url_cmd", open_hub_url_cmd}};
constexpr Named by_length_17[] = {{"release_inventory", release_inventory}};
constexpr Named by_length_18[] = {{"redeem_voucher_cmd", redeem_voucher_cmd},
                                  {"open_approvals_cmd", open_approvals_cmd}};
constexpr Named by_length_26[] = {{"open_connect_assistant_cmd", open_connect_assistant_cmd}};

std::optional<Cmd> find_command(std::string_view name) {
  std::span<const Named> group;
  switch (name.size()) {
    case 10: group = by_length_10; break;
    case 11: group = by_length_11; break;
    case 12: group = by_length_12; break;
    case 13: group = by_length_13; break;
    case 14: group = by_length_14; break;
    case 15: group = by_length_15; break;
    case 16: group = by_length_16; break;
    case 17: group = by_length_17; break;
    case 18: group = by_length_18; break;
    case 26: group = by_length_26; break;
    default: return std::nullopt;
  }
  for (const auto& n : group) {
    if (n.name == name) return n.cmd;
  }
  return std::nullopt;
}

std::string_view name_of(Cmd cmd) {
  for (auto group : {std::span<const Named>(by_length_10), std::span<const Named>(by_length_11),
                     std::span<const Named>(by_length_12), std::span<const Named>(by_length_13),
                     std::span<const Named>(by_length_14), std::span<const Named>(by_length_15),
                     std::span<const Named>(by_length_16), std::span<const Named>(by_length_17),
                     std::span<const Named>(by_length_18), std::span<const Named>(by_length_26)}) {
    for (const auto& n : group) {
      if (n.cmd == cmd) return n.name;
    }
  }
  return {};
}

// What a missing slot is called in its failure text.
std::string_view component_of(Cmd cmd) {
  switch (cmd) {
    case shelf_load: return "the app shelf";
    case preflight_cmd: return "the install preflight";
    case app_exists: return "the installed-app scan";
    case install_cmd: return "installing";
    case launch_cmd: return "launching";
    case update_cmd: return "updating";
    case auth_status_cmd: return "the Norv ID session";
    case sign_in_cmd: return "Norv ID sign-in";
    case sign_out_cmd: return "Norv ID sign-out";
    case learning_cmd: return "the learning section";
    case connections_cmd: return "the connections section";
    case allowance_cmd: return "the AI allowance";
    case redeem_voucher_cmd: return "voucher redemption";
    case release_counts: return "release counters";
    case release_inventory: return "version reports";
    case suite_metric: return "journey metrics";
    case lumeth_cmd: return "the assistant Lumeth";
    default: return "this command";
  }
}

std::unexpected<std::string> not_built(Cmd cmd) { return fail(fmt::format("{} is not part of this build yet", component_of(cmd))); }

// How the JSON reader names a value of the wrong type.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", compact_json(v));
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// Reads a command's arguments by key from the call's JSON object.
class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong(key, *v, "a string");
    return v->get<std::string>();
  }
  Result<bool> boolean(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return wrong(key, *v, "a boolean");
    return v->get<bool>();
  }
  Result<bool> optional_boolean(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return false;
    if (!v->is_boolean()) return wrong(key, *v, "a boolean");
    return v->get<bool>();
  }
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return wrong(key, *v, "a string");
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<nlohmann::json> array(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return missing(key);
    if (!v->is_array()) return wrong(key, *v, "a sequence");
    return *v;
  }

 private:
  const nlohmann::json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }
  std::unexpected<std::string> missing(std::string_view key) const {
    return fail(shell::argument_error_text(command_, key,
                                           fmt::format("command {} missing required key {}", command_, key)));
  }
  std::unexpected<std::string> wrong(std::string_view key, const nlohmann::json& v, std::string_view expected) const {
    return fail(shell::argument_error_text(command_, key, fmt::format("invalid type: {}, expected {}", describe(v), expected)));
  }

  std::string_view command_;
  const nlohmann::json& args_;
};

constexpr std::array<std::string_view, 3> hub_hosts = {
    hosts::host_of(hosts::lms), hosts::host_of(hosts::goals), hosts::host_of(hosts::web_app)};

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name).has_value(); }

bool check_hub_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || !url.starts_with(scheme)) return false;
  for (unsigned char c : url) {
    if (c < 0x21 || c > 0x7E || c == '\\') return false;
  }
  std::string_view rest = url.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  if (authority.find_first_of("@:") != std::string_view::npos) return false;
  std::string host(authority);
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (std::string_view allowed : hub_hosts) {
    if (host == allowed) return true;
  }
  return false;
}

bool CommandSurface::dispatch_command(const std::string& name, const nlohmann::json& args, const shell::Reply& reply) {
  auto cmd = find_command(name);
  if (!cmd) return false;
  if (*cmd < immediate_count) run_immediate(*cmd, args, reply);
  else start_task(*cmd, args, reply);
  return true;
}

void CommandSurface::run_immediate(int index, const nlohmann::json& args, const shell::Reply& reply) {
  Cmd cmd = static_cast<Cmd>(index);
  Args read(name_of(cmd), args);
  auto open = [&](std::string_view url) {
    Status opened = deps_.open_in_browser ? deps_.open_in_browser(url)
                                          : fail(std::string("opening addresses is not part of this build yet"));
    if (opened) reply.resolve(nullptr);
    else reply.reject(opened.error());
  };
  switch (cmd) {
    case update_center:
      reply.resolve(nullptr);
      return;
    case app_version:
      reply.resolve(std::string(app_version_text));
      return;
    case open_url_cmd: {
      auto url = read.text("url");
      if (!url) return reply.reject(url.error());
      return open(*url);
    }
    case open_hub_url_cmd: {
      auto url = read.text("url");
      if (!url) return reply.reject(url.error());
      if (!check_hub_url(*url)) return reply.reject(std::string(refused_address_text));
      return open(*url);
    }
    case open_approvals_cmd:
      return open(std::string(hosts::norv_id) + "/account/connections#approvals");
    case open_connect_assistant_cmd:
      return open(std::string(hosts::norv_id) + "/account/connections#connect");
    default:
      reply.reject(shell::command_not_found_text(name_of(cmd)));
  }
}

void CommandSurface::start_task(int index, const nlohmann::json& args, const shell::Reply& reply) {
  uint64_t task = pool_.next_task_number();
  // The task owns its copy of the arguments and the reply.
  bool queued = pool_.submit(
      task,
      [this, index, task, args, reply] {
        Answer answer = run_blocking(task, [&] { return run_task(index, args); });
        if (answer) reply.resolve_ordered(std::move(*answer));
        else reply.reject(std::move(answer.error()));
      },
      [task, reply] { reply.reject(task_cancelled_text(task)); });
  if (!queued) reply.reject(task_cancelled_text(task));
}

Answer CommandSurface::run_task(int index, const nlohmann::json& json_args) {
  Cmd cmd = static_cast<Cmd>(index);
  Args read(name_of(cmd), json_args);
  const CommandHandlers& h = deps_.handlers;
  auto busy = [&] { return BusyGuard(deps_.lifecycle ? deps_.lifecycle : process_lifecycle()); };

  switch (cmd) {
    case shelf_load: {
      auto refresh = read.boolean("refresh");
      if (!refresh) return fail(refresh.error());
      if (!h.shelf_load) return not_built(cmd);
      return h.shelf_load(*refresh);
    }
    case preflight_cmd:
    case app_exists: {
      auto slug = read.text("slug");
      if (!slug) return fail(slug.error());
      const auto& slot = cmd == preflight_cmd ? h.preflight_cmd : h.app_exists;
      if (!slot) return not_built(cmd);
      return slot(*slug);
    }
    case install_cmd: {
      auto slug = read.text("slug");
      if (!slug) return fail(slug.error());
      auto overwrite = read.boolean("overwrite");
      if (!overwrite) return fail(overwrite.error());
      if (!h.install_cmd) return not_built(cmd);
      auto guard = busy();
      return h.install_cmd(deps_.events, *slug, *overwrite);
    }
    case launch_cmd: {
      auto slug = read.text("slug");
      if (!slug) return fail(slug.error());
      auto force = read.optional_boolean("force");
      if (!force) return fail(force.error());
      // Read so that a wrong type is refused; not used.
      auto livery = read.optional_text("livery");
      if (!livery) return fail(livery.error());
      if (!h.launch_cmd) return not_built(cmd);
      return h.launch_cmd(*slug, *force);
    }
    case update_cmd: {
      auto slug = read.text("slug");
      if (!slug) return fail(slug.error());
      auto reinstall = read.optional_boolean("reinstall");
      if (!reinstall) return fail(reinstall.error());
      if (!h.update_cmd) return not_built(cmd);
      auto guard = busy();
      return h.update_cmd(*slug, *reinstall);
    }
    case sign_in_cmd: {
      if (!h.sign_in_cmd) return not_built(cmd);
      auto guard = busy();
      return h.sign_in_cmd();
    }
    case auth_status_cmd:
    case sign_out_cmd:
    case learning_cmd:
    case connections_cmd:
    case allowance_cmd: {
      const auto& slot = cmd == auth_status_cmd ? h.auth_status_cmd
                         : cmd == sign_out_cmd  ? h.sign_out_cmd
                         : cmd == learning_cmd  ? h.learning_cmd
                         : cmd == connections_cmd ? h.connections_cmd
                                                  : h.allowance_cmd;
      if (!slot) return not_built(cmd);
      return slot();
    }
    case redeem_voucher_cmd: {
      auto code = read.text("code");
      if (!code) return fail(code.error());
      if (!h.redeem_voucher_cmd) return not_built(cmd);
      return h.redeem_voucher_cmd(*code);
    }
    case release_counts:
    case release_inventory: {
      auto events = read.array("events");
      if (!events) return fail(events.error());
      const auto& slot = cmd == release_counts ? h.release_counts : h.release_inventory;
      if (!slot) return not_built(cmd);
      return slot(*events);
    }
    case suite_metric: {
      auto event = read.text("event");
      if (!event) return fail(event.error());
      auto product = read.text("product");
      if (!product) return fail(product.error());
      if (!h.suite_metric) return not_built(cmd);
      return h.suite_metric(*event, *product);
    }
    case lumeth_cmd: {
      auto action = read.text("action");
      if (!action) return fail(action.error());
      auto input = read.text("input");
      if (!input) return fail(input.error());
      auto owner = read.text("owner");
      if (!owner) return fail(owner.error());
      if (!h.lumeth_cmd) return not_built(cmd);
      return h.lumeth_cmd(*action, *input, *owner);
    }
    default:
      return fail(shell::command_not_found_text(name_of(cmd)));
  }
}

}  // namespace norv::core
