#pragma once
// Child processes, always from an argument vector: nothing passes through a shell.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace norv::platform {

struct RunOptions {
  std::filesystem::path cwd;  // empty: the caller's
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  bool clear_env = false;  // start from an empty environment, then add env
  bool capture = true;  // false: output to /dev/null
  // Of each captured stream only this many bytes are kept; the rest is read and dropped.
  size_t max_output = SIZE_MAX;
  std::optional<std::chrono::milliseconds> timeout;  // killed when it runs longer
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && signal == 0; }
};

// Starts argv[0] (searched on PATH when it has no slash), stdin from
// /dev/null, drains both pipes and waits. Fails only when it cannot start.
// The child runs in a session of its own, without a controlling terminal
// (nothing it runs can stop to ask the user), and is killed when the
// thread that started it goes away, so no child outlives a killed parent.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts a program that outlives us: its own session, standard streams on
// /dev/null (or, with keep_output, standard input alone on /dev/null and
// our output and error streams shared), not waited for. Returns its pid.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                             bool keep_output = false);

// The path of the running program's own executable.
Result<std::filesystem::path> own_executable();

}  // namespace norv::platform
