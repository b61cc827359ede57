#pragma once
// Runs the built norv-suite with an environment the test controls: only
// PATH is inherited; HOME, LOCALAPPDATA and the install roots point into
// a temporary folder unless the test says otherwise.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace norv::test {

struct BinaryRun {
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

class BinaryRunner {
 public:
  BinaryRunner();
  const TempDir& home() const { return home_; }
  // Sets (or with an empty optional value, removes) a variable.
  BinaryRunner& env(const std::string& key, const std::string& value);
  BinaryRunner& unset(const std::string& key);
  // Runs the binary through a launcher (e.g. unshare), whose argv comes first.
  BinaryRunner& launcher(std::vector<std::string> argv);
  BinaryRun run(const std::vector<std::string>& args, int timeout_secs = 60) const;
  // The variables a run gets, for tests that start the binary themselves.
  const std::map<std::string, std::string>& environment() const { return env_; }

  // Makes the binary trust the shared test CA: it runs in its own mount
  // namespace with a CA bundle that adds the test CA mounted over the system
  // bundle. Needs root; returns why it cannot be done here, if it cannot.
  std::optional<std::string> trust_test_ca();

  static std::filesystem::path binary();

 private:
  TempDir home_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> launcher_;
};

// Why the binary cannot be made to trust the test CA here, if it cannot.
std::optional<std::string> test_ca_trust_unavailable();

}  // namespace norv::test
