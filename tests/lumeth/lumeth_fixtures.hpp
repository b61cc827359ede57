#pragma once
// The assistant's test peers: Norv ID (oidc-provider with dynamic
// registration and resource indicators), the work apps' MCP tool server
// (the MCP SDK), a stand-in for the local model server, and a fixture that
// signs a stored session in and wires them into one LumethServices.
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth_fixtures.hpp"
#include "base/json_out.hpp"
#include "lumeth/dispatch.hpp"
#include "lumeth/services.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

#include "support/node_peer.hpp"

namespace norv::test {

// Why the assistant's node peers cannot run here, or none.
std::optional<std::string> node_peers_unavailable();

class LumethIdProvider {
 public:
  struct Options {
    int access_ttl_secs = 600;
    std::vector<std::string> accounts;  // "sub:email" for an address other than sub@example.com
  };
  LumethIdProvider() : LumethIdProvider(Options{}) {}
  explicit LumethIdProvider(const Options& options);
  std::string issuer() const { return peer_.origin(); }

 private:
  NodePeer peer_;
};

// One accepted tool call as the server saw it.
struct SeenCall {
  std::string method;
  json id;
  json session;  // the session header, null when none was sent
  std::string accept;
  std::string tool;
  json arguments;
};

class McpToolServer {
 public:
  McpToolServer(const std::string& issuer, bool json_replies);
  std::string origin() const { return peer_->origin(); }
  std::vector<SeenCall> calls() const;

 private:
  TempDir dir_;
  std::optional<NodePeer> peer_;
};

// "/api/tags" and "/api/generate" of the local model server, plain http.
class ModelServer {
 public:
  ModelServer();
  void set_tags(std::string body, int status = 200);
  void set_generate(std::string body, int status = 200);
  std::string address() const { return server_.origin(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  FakeServer& server() { return server_; }

 private:
  mutable std::mutex mutex_;
  std::string tags_ = R"({"models":[{"name":"qwen3:8b"}]})";
  int tags_status_ = 200;
  std::string generate_ = R"({"response":"Hello from the model."})";
  int generate_status_ = 200;
  FakeServer server_{false};
};

// A protected store in a temporary folder, a clean connection slot, and
// services that reach the given peers.
// A stored session that becomes another one after some loads, as when an
// account changes on another thread between two looks.
class SwitchingStore : public auth::SessionStore {
 public:
  SwitchingStore(auth::Session first, auth::Session then, int loads_before_switch)
      : first_(std::move(first)), then_(std::move(then)), switch_after_(loads_before_switch) {}
  Result<std::optional<auth::Session>> load() const override {
    return ++loads_ <= switch_after_ ? first_ : then_;
  }
  Status save(const auth::Session&) const override { return {}; }
  Status remove() const override { return {}; }

 private:
  auth::Session first_, then_;
  int switch_after_;
  mutable std::atomic<int> loads_{0};
};

class LumethWorld {
 public:
  void begin();
  void end();

  // Stores a session whose ID token names this account (and iss, by default
  // the services' issuer); answers the stored ID token.
  std::string sign_in_as(const std::string& sub, const std::string& email, std::optional<std::string> iss = {},
                         const std::string& salt = "1");
  lumeth::LumethServices services();

  // Moves the services' monotonic clock (and wall clock) forward.
  void advance(std::chrono::seconds by) { offset_secs_ += by.count(); }

  TempDir data_;
  std::string issuer_ = "https://id.norv.invalid";
  std::string mcp_base_ = "https://mcp.norv.invalid";
  std::string model_server_ = "http://127.0.0.1:9";
  platform::BrowserOpener browser_;
  const auth::SessionStore* store_ = nullptr;  // none: the protected store
  std::chrono::milliseconds service_timeout_{20'000};
  std::chrono::milliseconds model_timeout_{75'000};
  std::chrono::milliseconds callback_deadline_{60'000};
  std::atomic<int64_t> offset_secs_{0};
  std::atomic<int> busy_now_{0};
  std::atomic<int> busy_total_{0};
};

class LumethTest : public ::testing::Test, public LumethWorld {
 protected:
  void SetUp() override { begin(); }
  void TearDown() override { end(); }
};

// A refusal with this text, to compare whole answers (never .error() of a success).
inline Result<ordered_json> refused(std::string_view text) { return fail(std::string(text)); }

// The decoded pairs of an address's query; names, when given, in their order.
inline std::map<std::string, std::string> query_of(const std::string& url, std::vector<std::string>* names = nullptr) {
  std::map<std::string, std::string> out;
  std::string q = url.substr(url.find('?') + 1);
  size_t start = 0;
  while (start <= q.size()) {
    size_t end = q.find('&', start);
    std::string pair = q.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = pair.find('=');
    std::string name = pair.substr(0, eq), value = pair.substr(eq + 1);
    std::string decoded;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size()) {
        decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    out[name] = decoded;
    if (names) names->push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Signed in as alice with Norv ID, the MCP SDK tool server and a browser
// that walks the provider's pages.
class ConnectedWorld : public LumethWorld {
 public:
  void begin_connected() {
    begin();
    provider_.emplace();
    issuer_ = provider_->issuer();
    start_tools(false);
    use_browser("allow", "alice");
    sign_in_as("alice", "alice@example.com");
  }

  void start_tools(bool json_replies) {
    tools_.reset();
    tools_.emplace(issuer_, json_replies);
    mcp_base_ = tools_->origin();
  }

  void use_browser(const std::string& mode, const std::string& login) {
    browser_obj_ = std::make_unique<TestBrowser>(mode, login);
    browser_ = browser_obj_->opener();
  }

  Result<ordered_json> run(std::string_view action, std::string_view input = "",
                           std::string_view owner = "alice@example.com") {
    return lumeth::lumeth_dispatch(action, input, owner, services());
  }

  // The text a tool of the test server answers with.
  static std::string echoed(const std::string& tool, const json& args) {
    return ordered_json({{"tool", tool}, {"arguments", ordered_json(args)}}).dump() + "\nend of records";
  }

  std::optional<LumethIdProvider> provider_;
  std::optional<McpToolServer> tools_;
  std::unique_ptr<TestBrowser> browser_obj_;
};

class ConnectedTest : public ::testing::Test, public ConnectedWorld {
 protected:
  void SetUp() override {
    if (auto why = node_peers_unavailable()) GTEST_SKIP() << *why;
    begin_connected();
  }
  void TearDown() override { end(); }
};

}  // namespace norv::test

namespace std {
// Readable failures for the dispatcher's answers.
inline void PrintTo(const expected<norv::ordered_json, string>& r, ostream* os) {
  *os << (r ? r->dump() : "error: " + r.error());
}
inline void PrintTo(const expected<string, string>& r, ostream* os) {
  *os << (r ? "\"" + *r + "\"" : "error: " + r.error());
}
}  // namespace std
