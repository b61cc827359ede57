#pragma once
// The command-line road: one verb per process, answered on the main thread.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_out.hpp"
#include "base/result.hpp"

namespace norv::core {

inline constexpr std::string_view cli_version = "0.11.6";

extern const std::string_view usage_first;
extern const std::string_view usage_second;

// What "--whoami" prints, taken from the fresh session's status.
struct WhoAmI {
  std::optional<std::string> email;
  std::string client_id;
  bool id_token_fresh = false;
};

// The components the verbs call. An empty slot is a component this build
// does not have yet; its verb then fails with a plain message.
struct CliComponents {
  std::function<Result<JsonReport>()> build_shelf;
  std::function<Result<ordered_json>(const std::string& slug, bool force)> install_app_cli;
  std::function<Result<ordered_json>(const std::string& slug, bool reinstall, bool dry_run)> update_app;
  // The started executable or the opened address.
  std::function<Result<std::string>(const std::string& slug, bool force)> launch_app;
  // The e-mail claim of the new session, if it has one.
  std::function<Result<std::optional<std::string>>()> sign_in;
  std::function<Status()> sign_out;
  std::function<Result<WhoAmI>()> whoami;
  // The desktop road; its return value is the process exit code.
  std::function<int(const std::vector<std::string>& args)> run_desktop;
};

// Answers the verb in args (the arguments after the program name) and
// returns the process exit code.
int run_app(const std::vector<std::string>& args, const CliComponents& components, std::FILE* out,
            std::FILE* err);

}  // namespace norv::core
