/*
 * Lets a test first ask whether a privileged run is possible, then build a runner around a
 * temporary home and start the binary through it. The constructor collects the environment and
 * writes the merged CA bundle once, and run() only reads both, so an env() override must come
 * before the run it is meant for.
 */
#pragma once
// Runs the real binary so that it trusts the test CA: as root, inside its
// own mount namespace, with a CA bundle that includes the test CA mounted
// over the system bundle. Everything else is as BinaryRunner sets it up.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/run_binary.hpp"
#include "support/test_ca.hpp"

namespace norv::install::test_fixture {

inline constexpr const char* system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";

// Why such a run cannot happen here, if it cannot.
inline std::optional<std::string> trusted_run_unavailable() {
  if (::geteuid() != 0) return "needs root to run the binary in its own mount namespace (unshare --mount)";
  if (!std::filesystem::exists(system_ca_bundle)) return std::string("no system CA bundle at ") + system_ca_bundle;
  // Being root is not enough, since a container can still forbid new namespaces, so the command is
  // really tried.
  auto probe = platform::run_process({"unshare", "--mount", "true"});
  if (!probe || !probe->success()) return "unshare --mount is not available here";
  return std::nullopt;
}

class TrustedRunner {
 public:
  explicit TrustedRunner(const norv::test::TempDir& home) : home_(home) {
    const char* path = std::getenv("PATH");
    env_ = {
        {"PATH", path ? path : "/usr/bin:/bin"},
        {"HOME", home.path().string()},
        {"LOCALAPPDATA", (home / "local").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"NORV_LIBRARY_INSTALL_ROOT", (home / "apps").string()},
        {"http_proxy", "http://127.0.0.1:9"},
        {"https_proxy", "http://127.0.0.1:9"},
        {"no_proxy", "127.0.0.1,localhost"},
    };
    // Copied by hand because run() clears the inherited environment.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env_["ASAN_OPTIONS"] = asan;
    bundle_ = home / "ca-bundle.crt";
    std::string pem = norv::test::read_text(system_ca_bundle);
    // The newline keeps the two PEM texts apart if the system bundle does not end in one.
    pem += "\n" + norv::test::read_text(norv::test::TestCa::shared().ca_file());
    norv::test::write_text(bundle_, pem);
  }
  TrustedRunner& env(const std::string& k, const std::string& v) {
    env_[k] = v;
    return *this;
  }

  norv::test::BinaryRun run(const std::vector<std::string>& args, int timeout_secs = 120) const {
    // After sh -c and its script, the next argument becomes $0 and the rest "$@". So the bundle is
    // $0, "$@" starts at the binary, and no path is pasted from a variable into the script except
    // the fixed mount target.
    std::vector<std::string> argv{"unshare", "--mount", "sh", "-c",
                                  "mount --bind \"$0\" " + std::string(system_ca_bundle) + " && exec \"$@\"",
                                  bundle_.string(), norv::test::BinaryRunner::binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::RunOptions opts;
    opts.clear_env = true;
    opts.env.assign(env_.begin(), env_.end());
    opts.cwd = home_.path();
    opts.timeout = std::chrono::seconds(timeout_secs);
    auto r = platform::run_process(argv, opts);
    if (!r) return {-1, 0, "", "could not start: " + r.error()};
    return {r->exit_code, r->signal, r->out, r->err};
  }

 private:
  // A reference, so the TempDir must outlive this runner.
  const norv::test::TempDir& home_;
  std::filesystem::path bundle_;
  std::map<std::string, std::string> env_;
};

}  // namespace norv::install::test_fixture
