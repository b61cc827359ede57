#include "auth/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "auth/protected_store.hpp"
#include "auth/token_client.hpp"
#include "base/base64url.hpp"
#include "base/percent.hpp"
#include "base/sha256.hpp"
#include "base/json_out.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace norv::auth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t read_chunk = 1024;
constexpr size_t max_request_head = 16383;
constexpr std::string_view product_title = "Norv Suite";


// Never negative, since poll takes a negative wait as forever. More than a minute is cut to
// 60,000, so with 300,000 left callers must loop and ask again. Less than one whole millisecond
// rounds down to 0.
int millis_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// One request head, read within until as a whole: a peer that trickles
// bytes gets no more time than one that sends nothing. Anything short of a
// complete read counts as an empty request.
std::string read_request(int fd, Clock::time_point until) {
  std::string buffer;
  char chunk[read_chunk];
  for (;;) {
    int wait = millis_until(until);
    if (wait == 0) return {};
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (ready == 0) continue;  // the loop head sees the time is up
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return {};
    }
    if (n == 0) return buffer;
    buffer.append(chunk, static_cast<size_t>(n));
    // The blank line may straddle two reads, so the whole buffer is searched, not just the new
    // chunk. Past 16,383 bytes the head is handed on incomplete.
    if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > max_request_head) return buffer;
  }
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
// matched. It reads a.size() bytes of both, so the sizes must be found equal first.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string refusal(std::string_view why) { return fmt::format("Norv ID refused the sign-in — {}", why); }

}  // namespace

// Cuts the query at each "&" and each piece at its first "=", so "code=a=b" gives code the value
// "a=b". Values are decoded, but names must match as written. A bare "code" is set to an empty
// string, which differs from not being set.
CallbackQuery parse_query(std::string_view query) {
  CallbackQuery q;
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string value = eq == std::string_view::npos ? std::string() : query_decode(piece.substr(eq + 1));
    if (name == "code") q.code = value;
    else if (name == "state") q.state = value;
    else if (name == "error") q.error = value;
    else if (name == "error_description") q.error_description = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return q;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

// Takes the first two words of the line: "GET /callback?code=x HTTP/1.1" gives "GET" and
// "/callback?code=x". Missing words come back empty, so an empty head from read_request fails the
// "GET" test and gets the 404 page.
std::pair<std::string, std::string> request_line(std::string_view head) {
  std::string text = to_valid_utf8(head);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  std::string words[2];
  for (int w = 0; w < 2; ++w) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    words[w] = std::string(line.substr(0, end));
    line.remove_prefix(end);
  }
  return {words[0], words[1]};
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 in place a second close, such as the destructor's after the one in sign_in, does
  // nothing and cannot hit a reused descriptor number.
  fd_ = -1;
}

// Stops at the first port that both binds and listens. Each such failure replaces last, so the
// final message lists all the ports tried but gives only the last one's reason.
Result<LoopbackListener> bind_loopback(std::span<const uint16_t> ports) {
  std::string last;
  std::string list;
  for (uint16_t port : ports) {
    list += (list.empty() ? "" : ", ") + std::to_string(port);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = fmt::format("127.0.0.1:{}: {}", port, platform::os_error_text(errno));
      continue;
    }
    // A sign-in right after another must not wait out the last one's TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      last = fmt::format("127.0.0.1:{}: {}", port, platform::os_error_text(errno));
      ::close(fd);
      continue;
    }
    // Asked back from the socket, because port 0 becomes a real number only at bind, and the
    // redirect address needs that number.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
      int err = errno;
      ::close(fd);
      return fail(platform::os_error_text(err));
    }
    return LoopbackListener(fd, ntohs(bound.sin_port));
  }
  return fail(fmt::format(
      "could not listen for the sign-in redirect on any of [{}] ({}); quit whatever is using those ports and try again",
      list, last));
}

// Both texts go in unescaped, so the callers here pass fixed strings and never the provider's
// error text. Content-Length is the page's size in bytes, taken after formatting.
void callback_page(int connection, std::string_view status, std::string_view heading) {
  std::string page = fmt::format(
      "<!doctype html><meta charset=utf-8><title>{0}</title><body style=\"font:16px system-ui;margin:3em\"><h1>{1}"
      "</h1><p>You can close this tab and go back to {0}.</p></body>",
      product_title, heading);
  std::string answer = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      status, page.size(), page);
  std::string_view rest(answer);
  while (!rest.empty()) {
    // A browser that already went away must not take the process with it.
    ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(connection, SHUT_WR);
}

// Requests that are not the awaited redirect, such as a browser asking for an icon, get a 404 and
// the wait goes on. Only one with the right state can end it, with a code or a refusal; otherwise
// the deadline or a listener failure does.
Result<std::string> await_sign_in_callback(const LoopbackListener& listener, std::string_view expected_state,
                                           const CallbackTimings& timings) {
  int fd = listener.fd();
  // Without O_NONBLOCK accept4 would sleep until somebody connects and the deadline would never be
  // looked at. The flag stays set on the listener afterwards.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(platform::os_error_text(errno));
  const Clock::time_point deadline = Clock::now() + timings.deadline;
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (Clock::now() >= deadline) return fail("timed out waiting for the browser to finish signing in");
        pollfd p{fd, POLLIN, 0};
        // With the usual timings this is 100 ms, or less near the end: 40 ms left gives 40. A wait
        // of 0 is raised to 1 in the poll, which keeps the loop from spinning through the last
        // fraction.
        int wait = std::min<int>(static_cast<int>(timings.poll.count()), millis_until(deadline));
        ::poll(&p, 1, wait > 0 ? wait : 1);
        continue;
      }
      // A peer that gave up before we took it is no fault of the listener.
      if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
      return fail(fmt::format("sign-in listener failed: {}", platform::os_error_text(err)));
    }
    platform::UniqueFd conn(c);
    // A connection taken is finished first, within its own bound; the
    // deadline counts only while nobody is waiting.
    std::string head = read_request(conn.get(), Clock::now() + timings.request_timeout);
    auto [method, target] = request_line(head);
    if (method != "GET") {
      callback_page(conn.get(), "404 Not Found", "Nothing here");
      continue;
    }
    std::string_view t(target);
    size_t qmark = t.find('?');
    std::string_view path = t.substr(0, qmark);
    std::string_view query = qmark == std::string_view::npos ? std::string_view() : t.substr(qmark + 1);
    if (path != "/callback") {
      callback_page(conn.get(), "404 Not Found", "Nothing here");
      continue;
    }
    CallbackQuery q = parse_query(query);
    // State is tested before error and code, so a request that does not know it can neither cancel
    // the sign-in nor hand in a code.
    if (!q.state || !same_secret(*q.state, expected_state)) {
      callback_page(conn.get(), "404 Not Found", "Nothing here");
      continue;
    }
    if (q.error) {
      std::string why = *q.error;
      if (q.error_description) why += ": " + *q.error_description;
      callback_page(conn.get(), "400 Bad Request", "Sign-in did not finish");
      return fail(refusal(why));
    }
    if (q.code && !q.code->empty()) {
      callback_page(conn.get(), "200 OK", fmt::format("Signed in to {}", product_title));
      return *q.code;
    }
    callback_page(conn.get(), "400 Bad Request", "Sign-in did not finish");
    return fail(refusal("Norv ID came back without an authorization code"));
  }
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256_digest(verifier)); }

Result<PkcePair> pkce_pair() {
  // 32 random bytes are 256 bits, which at 6 bits a character make the verifier's 43 characters.
  std::string raw(32, '\0');
  if (auto st = random_bytes(raw.data(), raw.size()); !st) return fail(st.error());
  PkcePair pair;
  pair.verifier = base64url_encode(raw);
  // The hash is over the verifier's text, not the raw bytes, since that text is what the provider
  // receives and hashes at the exchange.
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

SignInOptions production_sign_in_options() { return SignInOptions{.token = production_token_options()}; }

Result<Session> sign_in(const SessionStore& store, const platform::BrowserOpener& open_browser,
                        const SignInOptions& options) {
  auto listener = bind_loopback(redirect_ports);
  if (!listener) return fail(listener.error());
  auto pkce = pkce_pair();
  if (!pkce) return fail(pkce.error());
  auto nonce = random_token();
  if (!nonce) return fail(nonce.error());
  auto state = random_token();
  if (!state) return fail(state.error());

  // Names the port that was really bound. The same string goes to exchange_code later, because the
  // provider compares it with the one in the authorize request.
  std::string redirect = fmt::format("http://127.0.0.1:{}/callback", listener->port());
  std::string issuer(options.token.issuer);
  while (issuer.ends_with('/')) issuer.pop_back();
  std::string address = fmt::format("{}/api/auth/oauth2/authorize?{}", issuer,
                                    form_encode({{"client_id", std::string(suite_client_id)},
                                                 {"response_type", "code"},
                                                 {"redirect_uri", redirect},
                                                 {"scope", std::string(sign_in_scope)},
                                                 {"state", *state},
                                                 {"nonce", *nonce},
                                                 {"code_challenge", pkce->challenge},
                                                 {"code_challenge_method", "S256"}}));
  if (options.err != nullptr) {
    std::string lines =
        fmt::format("Opening Norv ID in your browser to sign in…\nIf nothing opens, visit:\n  {}\n", address);
    std::fwrite(lines.data(), 1, lines.size(), options.err);
    std::fflush(options.err);
  }
  if (!open_browser) return fail("no browser to open the sign-in page with");
  if (auto opened = open_browser(address); !opened) return fail(opened.error());
  auto code = await_sign_in_callback(*listener, *state, options.timings);
  if (!code) return fail(code.error());
  // The code is in hand, so the port is freed before the network exchange instead of being held
  // through it.
  listener->close();
  auto session = exchange_code(*code, pkce->verifier, redirect, options.token);
  if (!session) return fail(session.error());
  if (auto st = session_store_new(store, *session); !st) return fail(st.error());
  return session;
}

}  // namespace norv::auth
