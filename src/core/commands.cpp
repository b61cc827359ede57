#include "core/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/hosts.hpp"
#include "base/json_read.hpp"

namespace norv::core {

// One page command. run reads the arguments in order and then runs the body;
// the first argument missing or of the wrong kind ends the call.
struct CommandRow {
  enum class Runs { at_once, on_pool };
  enum class Guard { none, busy };

  std::string_view name;
  std::string_view component;  // what its failure texts call a body this build lacks
  Runs runs;
  Guard guard;
  Answer (*run)(const CommandRow& self, const CommandSurface::Deps& deps, const nlohmann::json& args);
};

namespace {

using Deps = CommandSurface::Deps;
using Runs = CommandRow::Runs;
using Guard = CommandRow::Guard;

// In the JSON reader's own words. A container is told by its kind alone, so
// what lies inside it is never walked.
std::string describe(const nlohmann::json& v) {
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return json_describe(from_json(v));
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


// ---- Argument kinds -------------------------------------------------------
// Each kind reads its value from the call and gives the tuple of what it
// passes to the body (an empty tuple for a value that is only checked).

template <size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <class T>
Result<std::tuple<T>> passed(Result<T> value) {
  if (!value) return fail(std::move(value.error()));
  return std::tuple<T>(std::move(*value));
}

template <Key K>
struct text {
  static Result<std::tuple<std::string>> read(const Args& a, const Deps&) { return passed(a.text(K.view())); }
};
template <Key K>
struct boolean {
  static Result<std::tuple<bool>> read(const Args& a, const Deps&) { return passed(a.boolean(K.view())); }
};
// Absent or null: false.
template <Key K>
struct optional_boolean {
  static Result<std::tuple<bool>> read(const Args& a, const Deps&) { return passed(a.optional_boolean(K.view())); }
};
// A JSON array handed on as sent.
template <Key K>
struct sequence {
  static Result<std::tuple<nlohmann::json>> read(const Args& a, const Deps&) { return passed(a.array(K.view())); }
};
// An optional text that must be of its kind and is then not used.
template <Key K>
struct unused_optional_text {
  static Result<std::tuple<>> read(const Args& a, const Deps&) {
    auto v = a.optional_text(K.view());
    if (!v) return fail(std::move(v.error()));
    return std::tuple<>{};
  }
};
// The application handle, not in the JSON object: how a body reports progress.
struct app_events {
  static Result<std::tuple<EventSink>> read(const Args&, const Deps& d) { return std::tuple<EventSink>(d.events); }
};

template <class Kind>
using values_of = typename decltype(Kind::read(std::declval<const Args&>(), std::declval<const Deps&>()))::value_type;
template <class... Kinds>
using all_values = decltype(std::tuple_cat(std::declval<values_of<Kinds>>()...));

template <class... Kinds>
  requires(sizeof...(Kinds) == 0)
Result<std::tuple<>> read_all(const Args&, const Deps&) {
  return std::tuple<>{};
}
template <class First, class... Rest>
Result<all_values<First, Rest...>> read_all(const Args& args, const Deps& deps) {
  auto first = First::read(args, deps);
  if (!first) return fail(std::move(first.error()));
  auto rest = read_all<Rest...>(args, deps);
  if (!rest) return fail(std::move(rest.error()));
  return std::tuple_cat(std::move(*first), std::move(*rest));
}

// ---- Running a row --------------------------------------------------------

std::unexpected<std::string> not_built(const CommandRow& self) {
  return fail(fmt::format("{} is not part of this build yet", self.component));
}

// Body is a slot of CommandHandlers (empty: not built) or a function of the
// surface's own taking (self, deps, values...).
template <auto Body, class... Kinds>
Answer run(const CommandRow& self, const Deps& deps, const nlohmann::json& json) {
  auto values = read_all<Kinds...>(Args(self.name, json), deps);
  if (!values) return fail(std::move(values.error()));
  if constexpr (std::is_member_object_pointer_v<decltype(Body)>) {
    const auto& slot = deps.handlers.*Body;
    if (!slot) return not_built(self);
    std::optional<BusyGuard> guard;
    if (self.guard == Guard::busy) {
      auto lifecycle = deps.lifecycle ? deps.lifecycle : process_lifecycle();
      if (!lifecycle->busy_guard_try_begin()) return fail(std::string(busy_refused_text));
      guard.emplace(std::move(lifecycle), std::adopt_lock);
    }
    return std::apply(slot, std::move(*values));
  } else {
    return std::apply([&](auto&&... v) { return Body(self, deps, std::move(v)...); }, std::move(*values));
  }
}

// A command whose body is a slot, run on the pool.
template <auto Slot, class... Kinds>
constexpr CommandRow task(std::string_view name, std::string_view component, Guard guard = Guard::none) {
  return {name, component, Runs::on_pool, guard, &run<Slot, Kinds...>};
}
// A command the surface answers itself on the main thread.
template <auto Body, class... Kinds>
constexpr CommandRow at_once(std::string_view name, std::string_view component = {}) {
  return {name, component, Runs::at_once, Guard::none, &run<Body, Kinds...>};
}

// ---- The surface's own bodies ---------------------------------------------

Answer answer_null(const CommandRow&, const Deps&) { return ordered_json(nullptr); }

Answer answer_version(const CommandRow&, const Deps&) { return ordered_json(std::string(app_version_text)); }

Answer open_address(const CommandRow& self, const Deps& deps, std::string url) {
  if (!deps.open_in_browser) return not_built(self);
  if (Status opened = deps.open_in_browser(url); !opened) return fail(std::move(opened.error()));
  return ordered_json(nullptr);
}

Answer open_hub_address(const CommandRow& self, const Deps& deps, std::string url) {
  if (!check_hub_url(url)) return fail(std::string(refused_address_text));
  return open_address(self, deps, std::move(url));
}

Answer open_approvals(const CommandRow& self, const Deps& deps) {
  return open_address(self, deps, std::string(hosts::norv_id) + "/account/connections#approvals");
}

Answer open_connect_assistant(const CommandRow& self, const Deps& deps) {
  return open_address(self, deps, std::string(hosts::norv_id) + "/account/connections#connect");
}

// ---- The command table ----------------------------------------------------
// One row per command: how it runs (at_once on the main thread, or a task on
// the pool), its body (for a task, a slot of CommandHandlers) with its
// arguments in reading order, its name, what its failure texts call a missing
// body, and whether the body holds a BusyGuard. A new command is a slot in
// CommandHandlers and a row here.

using H = CommandHandlers;

constexpr CommandRow commands[] = {
    at_once<answer_null>("update_center"),
    at_once<answer_version>("app_version"),
    at_once<open_address, text<"url">>("open_url_cmd", "opening addresses"),
    at_once<open_hub_address, text<"url">>("open_hub_url_cmd", "opening addresses"),
    at_once<open_approvals>("open_approvals_cmd", "opening addresses"),
    at_once<open_connect_assistant>("open_connect_assistant_cmd", "opening addresses"),

    task<&H::shelf_load, boolean<"refresh">>("shelf_load", "the app shelf"),
    task<&H::preflight_cmd, text<"slug">>("preflight_cmd", "the install preflight"),
    task<&H::app_exists, text<"slug">>("app_exists", "the installed-app scan"),
    task<&H::install_cmd, app_events, text<"slug">, boolean<"overwrite">>("install_cmd", "installing", Guard::busy),
    task<&H::launch_cmd, text<"slug">, optional_boolean<"force">, unused_optional_text<"livery">>("launch_cmd",
                                                                                                  "launching"),
    task<&H::update_cmd, text<"slug">, optional_boolean<"reinstall">>("update_cmd", "updating", Guard::busy),
    task<&H::auth_status_cmd>("auth_status_cmd", "the Norv ID session"),
    task<&H::sign_in_cmd>("sign_in_cmd", "Norv ID sign-in", Guard::busy),
    task<&H::sign_out_cmd>("sign_out_cmd", "Norv ID sign-out"),
    task<&H::learning_cmd>("learning_cmd", "the learning section"),
    task<&H::connections_cmd>("connections_cmd", "the connections section"),
    task<&H::allowance_cmd>("allowance_cmd", "the AI allowance"),
    task<&H::redeem_voucher_cmd, text<"code">>("redeem_voucher_cmd", "voucher redemption"),
    task<&H::release_counts, sequence<"events">>("release_counts", "release counters"),
    task<&H::release_inventory, sequence<"events">>("release_inventory", "version reports"),
    task<&H::suite_metric, text<"event">, text<"product">>("suite_metric", "journey metrics"),
    task<&H::lumeth_cmd, text<"action">, text<"input">, text<"owner">>("lumeth_cmd", "the assistant Lumeth"),
};

consteval bool names_are_unique() {
  for (size_t i = 0; i < std::size(commands); ++i) {
    for (size_t j = i + 1; j < std::size(commands); ++j) {
      if (commands[i].name == commands[j].name) return false;
    }
  }
  return true;
}
static_assert(names_are_unique(), "two rows of the command table share a name");

// Whole bytes, case-sensitive, no trimming.
const CommandRow* find_command(std::string_view name) {
  for (const auto& c : commands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

constexpr std::array<std::string_view, 3> hub_hosts = {
    hosts::host_of(hosts::lms), hosts::host_of(hosts::goals), hosts::host_of(hosts::web_app)};

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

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
  const std::string host = ascii_lower(authority);
  for (std::string_view allowed : hub_hosts) {
    if (host == allowed) return true;
  }
  return false;
}

bool CommandSurface::dispatch_command(const std::string& name, const nlohmann::json& args, const shell::Reply& reply) {
  const CommandRow* command = find_command(name);
  if (!command) return false;
  if (command->runs == Runs::on_pool) {
    start_task(*command, args, reply);
    return true;
  }
  Answer answer = command->run(*command, deps_, args);
  if (answer) reply.resolve_ordered(std::move(*answer));
  else reply.reject(std::move(answer.error()));
  return true;
}

void CommandSurface::start_task(const CommandRow& command, const nlohmann::json& args, const shell::Reply& reply) {
  uint64_t task = pool_.next_task_number();
  // The task owns its copy of the arguments and the reply.
  bool queued = pool_.submit(
      task,
      [this, &command, task, args, reply] {
        Answer answer = run_blocking(task, [&] { return command.run(command, deps_, args); });
        if (answer) reply.resolve_ordered(std::move(*answer));
        else reply.reject(std::move(answer.error()));
      },
      [task, reply] { reply.reject(task_cancelled_text(task)); });
  if (!queued) reply.reject(task_cancelled_text(task));
}

}  // namespace norv::core
