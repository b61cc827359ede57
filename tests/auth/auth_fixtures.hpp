#pragma once
// Shared pieces of the account tests: the real Norv ID stand-in
// (oidc-provider under node), a test browser that walks its pages, an
// in-memory session store, and hand-made ID tokens.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/session.hpp"
#include "base/json_out.hpp"
#include "platform/browser.hpp"
#include "platform/http.hpp"
#include "support/node_peer.hpp"
#include "support/temp_dir.hpp"

namespace norv::test {

// oidc-provider on 127.0.0.1 with the shared test CA's certificate.
class IdProvider {
 public:
  struct Options {
    int access_ttl_secs = 30;  // below the 60-second margin: every check refreshes
    int id_ttl_secs = 3600;
  };
  // Why the provider cannot run here (no node, or npm ci not run), or none.
  static std::optional<std::string> unavailable();

  IdProvider() : IdProvider(Options{}) {}
  explicit IdProvider(Options options);
  IdProvider(const IdProvider&) = delete;
  IdProvider& operator=(const IdProvider&) = delete;

  int port() const { return peer_.port(); }
  std::string issuer() const { return peer_.origin(); }
  // What the in-process clients need to trust it.
  platform::HttpConfig http() const;

 private:
  NodePeer peer_;
};

// Opens an address by walking the provider's pages with browser-walk.sh on
// a thread of its own, as a real browser would while the caller waits. A
// walk that fails (or is killed, or runs past its minute) is reported at
// once to on_failure with its own output, and lands on the address's
// redirect with an error, so the waiting sign-in ends rather than waits.
class TestBrowser {
 public:
  explicit TestBrowser(std::string mode = "allow", std::string login = "alice");
  ~TestBrowser();
  platform::BrowserOpener opener();
  std::vector<std::string> opened() const;
  // Waits for every walk; true when all of them ended well.
  bool finish();
  // Every failed walk: its address, how it ended and what it printed.
  std::string failures() const;
  // Called on the walk's thread, before the redirect is told.
  void on_failure(std::function<void(const std::string& why)> hook);

 private:
  void walk(const std::string& address);

  std::string mode_, login_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread> walks_;
  std::string failures_;
  std::function<void(const std::string&)> on_failure_;
  std::atomic<bool> ok_{true};
};

// The walk script, for fake browsers outside this process.
std::string browser_walk_script();
// The provider's script, for peers started with other arguments.
std::string id_provider_script();

// A session store in memory, counting what is done to it.
class MemoryStore : public auth::SessionStore {
 public:
  Result<std::optional<auth::Session>> load() const override;
  Status save(const auth::Session& session) const override;
  Status remove() const override;
  void put(std::optional<auth::Session> session);
  std::optional<auth::Session> get() const;

 private:
  mutable std::mutex mutex_;
  mutable std::optional<auth::Session> session_;
};

// A compact token whose middle part is the claims; header and signature are filler.
std::string make_id_token(const json& claims);

// A session that needs no refresh until well after the test.
auth::Session fresh_session(uint64_t now, const std::string& email = "alice@example.com",
                            const std::string& refresh = "refresh-1");

// The protected store's session; an unreadable store fails the test.
std::optional<auth::Session> stored_session();

// The redirect port an authorization address names when it is one of the
// sign-in's (the first of them that was free: it varies with the machine),
// or none.
std::optional<uint16_t> sign_in_redirect_port(const std::string& address);

// Why the sign-in's fixed redirect ports cannot be used here, if they cannot.
std::optional<std::string> sign_in_ports_taken();

// Points the process's per-user folder (and so the protected store) at dir.
void use_local_app_data(const TempDir& dir);

}  // namespace norv::test
