#include "auth_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <stdexcept>

#include "auth/sign_in.hpp"
#include "base/base64url.hpp"
#include "platform/process.hpp"
#include "support/test_ca.hpp"

#ifndef NORV_AUTH_TEST_DIR
#error "NORV_AUTH_TEST_DIR must name tests/auth"
#endif
#ifndef NORV_SOURCE_DIR
#error "NORV_SOURCE_DIR must name the source tree"
#endif

namespace norv::test {

std::string id_provider_script() { return std::string(NORV_AUTH_TEST_DIR) + "/id-provider.mjs"; }

std::string browser_walk_script() { return std::string(NORV_AUTH_TEST_DIR) + "/browser-walk.sh"; }

std::optional<std::string> IdProvider::unavailable() {
  auto node = platform::run_process({"node", "--version"});
  if (!node || !node->success()) return "node is not installed";
  if (::access((std::string(NORV_SOURCE_DIR) + "/node_modules/oidc-provider/package.json").c_str(), R_OK) != 0) {
    return "oidc-provider is not installed (run scripts/install-deps)";
  }
  if (auto curl = platform::run_process({"curl", "--version"}); !curl || !curl->success()) {
    return "curl is not installed";
  }
  return std::nullopt;
}

IdProvider::IdProvider(Options options)
    : peer_(id_provider_script(), {"--access-ttl=" + std::to_string(options.access_ttl_secs),
                                "--id-ttl=" + std::to_string(options.id_ttl_secs)}) {}

platform::HttpConfig IdProvider::http() const {
  platform::HttpConfig config;
  config.ca_file = TestCa::shared().ca_file().string();
  return config;
}

TestBrowser::TestBrowser(std::string mode, std::string login) : mode_(std::move(mode)), login_(std::move(login)) {}

TestBrowser::~TestBrowser() { finish(); }

platform::BrowserOpener TestBrowser::opener() {
  return [this](std::string_view url) -> Status {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    walks_.emplace_back([this, address = std::string(url)] {
      platform::RunOptions options;
      options.timeout = std::chrono::seconds(60);
      auto r = platform::run_process(
          {"bash", browser_walk_script(), TestCa::shared().ca_file().string(), address, mode_, login_}, options);
      if (!r || !r->success()) ok_ = false;
    });
    return {};
  };
}

std::vector<std::string> TestBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool TestBrowser::finish() {
  std::vector<std::thread> walks;
  {
    std::lock_guard lock(mutex_);
    walks.swap(walks_);
  }
  for (auto& t : walks) t.join();
  return ok_;
}

Result<std::optional<auth::Session>> MemoryStore::load() const {
  std::lock_guard lock(mutex_);
  return session_;
}

Status MemoryStore::save(const auth::Session& session) const {
  std::lock_guard lock(mutex_);
  session_ = session;
  return {};
}

Status MemoryStore::remove() const {
  std::lock_guard lock(mutex_);
  session_.reset();
  return {};
}

void MemoryStore::put(std::optional<auth::Session> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::optional<auth::Session> MemoryStore::get() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::string make_id_token(const json& claims) {
  return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims.dump()) + ".c2ln";
}

auth::Session fresh_session(uint64_t now, const std::string& email, const std::string& refresh) {
  auth::Session s;
  s.id_token = make_id_token({{"email", email}, {"name", "Alice"}, {"exp", now + 7200}});
  s.refresh_token = refresh;
  s.expires_at = now + 7200;
  s.access_token = "access-" + refresh;
  s.access_expires_at = now + 3600;
  return s;
}

std::optional<auth::Session> stored_session() {
  auto loaded = auth::session_load();
  if (!loaded) {
    ADD_FAILURE() << "the stored session is unreadable: " << loaded.error();
    return std::nullopt;
  }
  return *loaded;
}

std::optional<std::string> sign_in_ports_taken() {
  for (uint16_t port : auth::redirect_ports) {
    const uint16_t one[] = {port};
    if (!auth::bind_loopback(one)) {
      return "port " + std::to_string(port) + " is taken by another program (a sign-in running here?); " +
             "run as root to test in a network of its own";
    }
  }
  return std::nullopt;
}

void use_local_app_data(const TempDir& dir) { ::setenv("LOCALAPPDATA", dir.path().c_str(), 1); }

}  // namespace norv::test
