/*
 * Sets up what the assistant's tests run against: node processes for sign-in and tools, an
 * in-process model server with settable replies, and stored sessions. The node peers take their
 * settings as arguments, and the tool server hands its calls back through a log file. begin()
 * comes first, as it moves the stored data to a temporary folder and clears any connection left
 * over. services() then copies the current addresses, timeouts and store, so later changes to
 * these count from the next call on.
 */
#include "lumeth_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "auth/session.hpp"
#include "lumeth/connection.hpp"
#include "platform/process.hpp"
#include "support/test_ca.hpp"

#ifndef NORV_LUMETH_TEST_DIR
#error "NORV_LUMETH_TEST_DIR must name tests/lumeth"
#endif
#ifndef NORV_SOURCE_DIR
#error "NORV_SOURCE_DIR must name the source tree"
#endif

namespace norv::test {

std::optional<std::string> node_peers_unavailable() {
  auto node = platform::run_process({"node", "--version"});
  if (!node || !node->success()) return "node is not installed";
  for (const char* package : {"oidc-provider", "@modelcontextprotocol/sdk", "jose"}) {
    std::string path = std::string(NORV_SOURCE_DIR) + "/node_modules/" + package + "/package.json";
    if (::access(path.c_str(), R_OK) != 0) return std::string(package) + " is not installed (run scripts/install-deps)";
  }
  if (auto curl = platform::run_process({"curl", "--version"}); !curl || !curl->success()) {
    return "curl is not installed";
  }
  return std::nullopt;
}


namespace {
std::vector<std::string> provider_args(const LumethIdProvider::Options& o) {
  std::vector<std::string> args{"--access-ttl=" + std::to_string(o.access_ttl_secs)};
  for (const auto& a : o.accounts) args.push_back("--sub=" + a);
  return args;
}
}  // namespace

LumethIdProvider::LumethIdProvider(const Options& options) : peer_(id_provider_script(), provider_args(options)) {}

McpToolServer::McpToolServer(const std::string& issuer, bool json_replies) {
  // The log lies in dir_, which is declared before peer_ and so is destroyed after it.
  peer_.emplace(std::string(NORV_LUMETH_TEST_DIR) + "/mcp-server.mjs", std::vector<std::string>{"--issuer=" + issuer, "--log=" + (dir_ / "calls").string(),
                                                           json_replies ? "--reply=json" : "--reply=sse"});
}

std::vector<SeenCall> McpToolServer::calls() const {
  std::vector<SeenCall> seen;
  std::ifstream in(dir_ / "calls");
  std::string line;
  while (std::getline(in, line)) {
    json j = json::parse(line);
    // On a non-const object, [] adds a missing member as null, so a call without a session header
    // reads as null here instead of throwing.
    seen.push_back({j.value("method", ""), j["id"], j["session"], j.value("accept", ""), j.value("tool", ""),
                    j["arguments"]});
  }
  return seen;
}

ModelServer::ModelServer() {
  server_.get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
    // Body and status are read under one lock, so a reply never mixes the old body with a new
    // status.
    std::lock_guard lock(mutex_);
    res.status = tags_status_;
    res.set_content(tags_, "application/json");
  });
  server_.post("/api/generate", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.status = generate_status_;
    res.set_content(generate_, "application/json");
  });
  server_.start();
}

void ModelServer::set_tags(std::string body, int status) {
  std::lock_guard lock(mutex_);
  tags_ = std::move(body);
  tags_status_ = status;
}

void ModelServer::set_generate(std::string body, int status) {
  std::lock_guard lock(mutex_);
  generate_ = std::move(body);
  generate_status_ = status;
}

void LumethWorld::begin() {
  use_local_app_data(data_);
  lumeth::disconnect_work_apps();
}

void LumethWorld::end() { lumeth::disconnect_work_apps(); }

std::string LumethWorld::sign_in_as(const std::string& sub, const std::string& email, std::optional<std::string> iss,
                                   const std::string& salt) {
  auth::Session s = fresh_session(1'900'000'000, email, "refresh-" + salt);
  // The salt goes into jti and the refresh token, so signing the same account in twice with
  // different salts gives two distinct ID tokens.
  s.id_token = make_id_token({{"iss", iss.value_or(issuer_)},
                              {"sub", sub},
                              {"email", email},
                              {"aud", "norv-suite"},
                              {"exp", 1'900'007'200},
                              {"jti", salt}});
  EXPECT_TRUE(auth::session_store_new(s));
  return s.id_token;
}

lumeth::LumethServices LumethWorld::services() {
  lumeth::LumethServices fx;
  fx.id_issuer = issuer_;
  fx.mcp_base = mcp_base_;
  fx.model_server = model_server_;
  fx.http.ca_file = TestCa::shared().ca_file().string();
  fx.store = store_ ? store_ : &auth::protected_session_store();
  fx.open_browser = browser_ ? browser_ : [](std::string_view) -> Status { return fail("no browser in this test"); };
  // Both clocks read the offset when called, so advance() also moves services that were built
  // earlier. They hold this fixture's address and must not outlive it.
  fx.monotonic_now = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset_secs_.load()); };
  fx.wall_now = [this] { return std::chrono::system_clock::now() + std::chrono::seconds(offset_secs_.load()); };
  fx.busy_begin = [this] {
    ++busy_now_;
    ++busy_total_;
  };
  fx.busy_end = [this] { --busy_now_; };
  fx.callback.deadline = callback_deadline_;
  fx.service_timeout = service_timeout_;
  fx.model_timeout = model_timeout_;
  return fx;
}

}  // namespace norv::test
