#pragma once
// The suite's services as the hub tests meet them: the real Norv ID
// stand-in (oidc-provider) issues the tokens, and small fakes of the
// maker's services on 127.0.0.1 over TLS check each bearer against it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token_client.hpp"
#include "auth_fixtures.hpp"
#include "hub/services.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace norv::test {

// A provider with one real sign-in of "alice" and one of "bob".
class Realm {
 public:
  explicit Realm(IdProvider::Options options = {});
  // One for the whole test program, started on first use; none when the
  // provider cannot run here (the reason is in unavailable()).
  static Realm* get();
  static std::optional<std::string> unavailable();

  const IdProvider& provider() const { return *provider_; }
  std::string issuer() const { return provider_->issuer(); }
  platform::HttpConfig http() const { return provider_->http(); }
  auth::TokenOptions token_options() const;
  // A session the provider issued (email "<login>@example.com").
  const auth::Session& session(const std::string& login) const;
  auth::Session sign_in(const std::string& login) const;

  // The ID token's signature (RS256, the provider's keys), issuer and expiry.
  bool id_token_valid(const std::string& token) const;
  // The access token works at the provider's userinfo endpoint.
  bool access_token_valid(const std::string& token) const;

  // Counts the refreshes made through it; they go to the provider.
  auth::SessionRefresher refresher(std::shared_ptr<std::atomic<int>> count = nullptr) const;

 private:
  std::unique_ptr<IdProvider> provider_;
  std::string jwks_;
  auth::Session alice_, bob_;
};

// piece, n times over.
std::string repeat(std::string_view piece, size_t n);

// A service of the maker on loopback TLS. Its route answers what the test
// set, after checking that the bearer is an ID token the provider signed;
// every accepted bearer is recorded.
class SuiteService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  SuiteService(const Realm& realm, const std::string& path);
  // Another route on the same origin, with a fixed reply and the same check.
  void also(const std::string& path, Reply fixed);
  void set(Reply reply);
  std::vector<std::string> bearers() const;
  std::string origin() const { return server_.origin(); }
  void stop() { server_.stop(); }
  // Runs before each accepted request is answered (set before any arrive).
  std::function<void()> before_reply;

 private:
  void answer(const httplib::Request& req, httplib::Response& res, const std::optional<Reply>& fixed);
  const Realm& realm_;
  FakeServer server_;
  mutable std::mutex mutex_;
  Reply reply_;
  std::vector<std::string> bearers_;
};

// "Authorization: Bearer X" of a request, or none.
std::optional<std::string> bearer_of(const httplib::Request& req);

// Services pointed at nothing but fakes: every origin is an unused local
// port until the test sets it; cache in dir.
hub::Services test_services(const TempDir& dir, const auth::SessionStore& store, auth::SessionRefresher refresh);

// Holds requests until released, so a test can act while a service works.
class Gate {
 public:
  void arrive();  // called by the handler; waits for release()
  void wait_arrivals(int n);
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace norv::test
