#pragma once
// Browser sign-in: authorization code with PKCE (S256) and a one-shot
// listener on the loopback address for the redirect.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "auth/session.hpp"
#include "auth/token_client.hpp"
#include "base/result.hpp"
#include "platform/browser.hpp"
#include "platform/http.hpp"

namespace norv::auth {

inline constexpr std::array<uint16_t, 2> redirect_ports{47421, 47422};
inline constexpr std::string_view sign_in_scope = "openid profile email offline_access";

// A listening socket on 127.0.0.1, closed when it goes.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  LoopbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  ~LoopbackListener() { close(); }
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The first of the ports that binds; port 0 asks the system for a free one.
Result<LoopbackListener> bind_loopback(std::span<const uint16_t> ports);

struct CallbackTimings {
  std::chrono::milliseconds deadline{300'000};       // the whole wait for the browser
  std::chrono::milliseconds poll{100};               // between looks at the listener
  std::chrono::milliseconds request_timeout{5'000};  // to read one whole request
};

// The redirect's query parameters the sign-in reads; a parameter given
// twice counts by its last value.
struct CallbackQuery {
  std::optional<std::string> code, state, error, error_description;
};
CallbackQuery parse_query(std::string_view query);

// Method and target of a request head's first line (bytes that are not
// UTF-8 replaced).
std::pair<std::string, std::string> request_line(std::string_view head);

// Waits for "/callback" with the expected state; answers every request
// once. The listener stays open.
Result<std::string> await_sign_in_callback(const LoopbackListener& listener, std::string_view expected_state,
                                           const CallbackTimings& timings = {});

// Writes one complete HTML answer; write failures are ignored.
void callback_page(int connection, std::string_view status, std::string_view heading);

struct PkcePair {
  std::string verifier;   // 43 characters
  std::string challenge;  // base64url of the verifier's SHA-256
};

Result<PkcePair> pkce_pair();
std::string pkce_challenge(std::string_view verifier);

struct SignInOptions {
  TokenOptions token;       // the issuer, and the CA file in tests
  CallbackTimings timings;
  std::FILE* err = stderr;  // where the "opening the browser" lines go
};

// The program's options: production_token_options() and the usual timings.
SignInOptions production_sign_in_options();

// Signs in through the browser and stores the new session in store.
Result<Session> sign_in(const SessionStore& store, const platform::BrowserOpener& open_browser,
                        const SignInOptions& options);

}  // namespace norv::auth
