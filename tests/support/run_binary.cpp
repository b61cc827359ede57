/*
 * Runs the built executable with an environment assembled here instead of the test's own. The
 * constructor fills the variables, the setters change them, and run() puts the launcher, the
 * binary and the arguments into one command line. trust_test_ca() works by installing a launcher
 * that mounts an extended CA bundle before the binary starts.
 */
#include "support/run_binary.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/process.hpp"
#include "support/test_ca.hpp"

#ifndef NORV_SUITE_BINARY
#error "NORV_SUITE_BINARY must name the built executable"
#endif

namespace norv::test {

std::filesystem::path BinaryRunner::binary() { return NORV_SUITE_BINARY; }

BinaryRunner::BinaryRunner() {
  const char* path = std::getenv("PATH");
  env_["PATH"] = path ? path : "/usr/bin:/bin";
  env_["HOME"] = home_.path().string();
  env_["LOCALAPPDATA"] = (home_ / "local").string();
  env_["XDG_CONFIG_HOME"] = (home_ / "config").string();
  env_["XDG_DATA_HOME"] = (home_ / "data").string();
  env_["NORV_LIBRARY_INSTALL_ROOT"] = (home_ / "apps").string();
  env_["NORV_LIBRARY_NO_LIVE"] = "1";
  // Anything that would reach the network gets nowhere.
  env_["http_proxy"] = env_["https_proxy"] = "http://127.0.0.1:9";
  // Local test servers are reached directly, past the dead proxy.
  env_["no_proxy"] = "127.0.0.1,localhost";
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env_["ASAN_OPTIONS"] = asan;
}

BinaryRunner& BinaryRunner::env(const std::string& key, const std::string& value) {
  env_[key] = value;
  return *this;
}

BinaryRunner& BinaryRunner::unset(const std::string& key) {
  env_.erase(key);
  return *this;
}

namespace {
constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
}

std::optional<std::string> test_ca_trust_unavailable() {
  if (::geteuid() != 0) return "needs root to run the binary in its own mount namespace (unshare --mount)";
  if (!std::filesystem::exists(system_ca_bundle)) return std::string("no system CA bundle at ") + system_ca_bundle;
  // Root alone is not enough, for instance in a restricted container, so a harmless command is
  // tried first.
  auto probe = platform::run_process({"unshare", "--mount", "true"});
  if (!probe || !probe->success()) return "unshare --mount is not available here";
  return std::nullopt;
}

std::optional<std::string> BinaryRunner::trust_test_ca() {
  if (auto why = test_ca_trust_unavailable()) return why;
  auto bundle = home_ / "ca-bundle.crt";
  // The system's certificates stay in the bundle; the newline keeps the two parts apart if the
  // first does not end in one.
  write_text(bundle, read_text(system_ca_bundle) + "\n" + read_text(TestCa::shared().ca_file()));
  // sh takes the bundle path as $0, and what run() appends becomes "$@". exec replaces the shell
  // with the binary, so its exit status comes through. Private propagation keeps the mount out of
  // the rest of the system. This replaces a launcher set earlier.
  launcher({"unshare", "--mount", "--propagation", "private", "sh", "-c",
            std::string("mount --bind \"$0\" ") + system_ca_bundle + " && exec \"$@\"", bundle.string()});
  return std::nullopt;
}

BinaryRunner& BinaryRunner::launcher(std::vector<std::string> argv) {
  launcher_ = std::move(argv);
  return *this;
}

BinaryRun BinaryRunner::run(const std::vector<std::string>& args, int timeout_secs) const {
  std::vector<std::string> argv = launcher_;
  argv.push_back(binary().string());
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions opts;
  opts.clear_env = true;
  opts.env.assign(env_.begin(), env_.end());
  opts.cwd = home_.path();
  opts.timeout = std::chrono::seconds(timeout_secs);
  auto r = platform::run_process(argv, opts);
  // Failing to start and running too long throw; a non-zero exit code or a signal is returned for
  // the test to judge.
  if (!r) throw std::runtime_error("could not start norv-suite: " + r.error());
  if (r->timed_out) throw std::runtime_error("norv-suite ran past " + std::to_string(timeout_secs) + " s");
  return {r->exit_code, r->signal, r->out, r->err};
}

}  // namespace norv::test
