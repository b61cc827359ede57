// The loopback redirect listener and the PKCE values, on ports the tests choose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/sign_in.hpp"

namespace norv::auth {
namespace {

using namespace std::chrono_literals;

// Returns a connected socket that the caller must close, or -1 when the connection is refused.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A listener that stops answering fails the test instead of hanging it.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes, fails, or stays silent for the receive limit set in connect_to. The
// answers say "Connection: close", so the end of the stream marks the end of the answer.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Sends one request and returns the whole answer.
std::string request(uint16_t port, const std::string& text) {
  int fd = connect_to(port);
  if (fd < 0) return "(no connection)";
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

std::string get(uint16_t port, const std::string& target) {
  return request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

CallbackTimings quick() {
  CallbackTimings t;
  t.deadline = 20s;
  t.request_timeout = 2s;
  return t;
}

TEST(Pkce, MatchesTheKnownAnswerOfRfc7636) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto pair = pkce_pair();
  ASSERT_TRUE(pair);
  // 43 characters is the shortest verifier RFC 7636 allows, and the length of 32 bytes in
  // base64url without padding: 256 bits at 6 per character, rounded up.
  EXPECT_EQ(pair->verifier.size(), 43u);
  EXPECT_EQ(pair->challenge, pkce_challenge(pair->verifier));
  EXPECT_NE(pkce_pair()->verifier, pair->verifier);
}

TEST(BindLoopback, BindsTheLoopbackAddressOnlyAndNamesEveryBusyPort) {
  // Port 0 lets the kernel choose a free port, so port() has to report the number actually bound
  // and not the one asked for.
  const uint16_t any[] = {0};
  auto first = bind_loopback(any);
  ASSERT_TRUE(first);
  ASSERT_GT(first->port(), 0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(first->fd(), reinterpret_cast<sockaddr*>(&bound), &len);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

  auto second = bind_loopback(any);
  ASSERT_TRUE(second);
  // Both ports stay taken because first and second are still open.
  const uint16_t busy[] = {first->port(), second->port()};
  auto none = bind_loopback(busy);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not listen for the sign-in redirect on any of [" + std::to_string(busy[0]) + ", " +
                              std::to_string(busy[1]) + "] (127.0.0.1:" + std::to_string(busy[1]) +
                              ": Address already in use (os error 98)); quit whatever is using those ports and try again");

  // A busy first entry must not end the attempt; the next entry, 0, then yields some other free
  // port.
  const uint16_t one_busy[] = {first->port(), 0};
  auto fallback = bind_loopback(one_busy);
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->port(), first->port());
}

TEST(BindLoopback, BindsAgainRightAfterAnAnsweredCallback) {
  const uint16_t any[] = {0};
  auto listener = bind_loopback(any);
  ASSERT_TRUE(listener);
  uint16_t port = listener->port();
  // The wait blocks, so it runs on another thread while this one plays the browser. It uses
  // listener by reference, which holds because the future is declared later: it is destroyed
  // first, and its destructor waits for the task.
  auto waiting = std::async(std::launch::async, [&] { return await_sign_in_callback(*listener, "s", quick()); });
  EXPECT_EQ(status_line(get(port, "/callback?state=s&code=c")), "HTTP/1.1 200 OK");
  EXPECT_EQ(waiting.get(), std::string("c"));
  // The listening socket must go before the port is bound again. The server side closed the
  // answered connection first, so that connection's TIME_WAIT sits on this very port, where a
  // plain bind would be refused.
  listener->close();
  const uint16_t same[] = {port};
  EXPECT_TRUE(bind_loopback(same)) << "the closed connection's TIME_WAIT does not hold the port";
}

TEST(AwaitCallback, AnswersStrayRequestsAndWaitsForTheExpectedState) {
  const uint16_t any[] = {0};
  auto listener = bind_loopback(any);
  ASSERT_TRUE(listener);
  const std::string state = "Expected-State_0123456789abcdefgh";
  auto waiting = std::async(std::launch::async, [&] { return await_sign_in_callback(*listener, state, quick()); });
  uint16_t port = listener->port();

  struct Stray {
    std::string what, text;
  };
  // The POST and the wrongly cased path carry the right state and a code, so only the method or
  // the path can be what turns them away. The short state lacks its first byte, which a comparison
  // of endings alone would miss.
  const Stray strays[] = {
      {"an icon", "GET /favicon.ico HTTP/1.1\r\n\r\n"},
      {"a POST", "POST /callback?state=" + state + "&code=c HTTP/1.1\r\n\r\n"},
      {"a wrong state", "GET /callback?state=wrong&code=c HTTP/1.1\r\n\r\n"},
      {"a state one byte short", "GET /callback?state=" + state.substr(1) + "&code=c HTTP/1.1\r\n\r\n"},
      {"no state", "GET /callback?code=c HTTP/1.1\r\n\r\n"},
      {"an error without the state", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n"},
      {"a lowercase path", "GET /Callback?state=" + state + "&code=c HTTP/1.1\r\n\r\n"},
      {"garbage", "\x01\x02\xff\r\n\r\n"},
  };
  // All of these go to the one wait started above, each on its own connection. If any of them
  // ended it, the next request would get no answer.
  for (const auto& s : strays) {
    std::string answer = request(port, s.text);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 404 Not Found") << s.what;
    EXPECT_NE(answer.find("<h1>Nothing here</h1>"), std::string::npos) << s.what;
  }
  // The unknown x is skipped, and the second code replaces "first". In "the%2Bcode%4" the complete
  // escape turns into "+", while "%4" lacks a digit and is kept, giving "the+code%4".
  std::string answer = get(port, "/callback?x=1&state=" + state + "&code=first&code=the%2Bcode%4");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Norv Suite</title><body style=\"font:16px system-ui;margin:3em\">"
      "<h1>Signed in to Norv Suite</h1><p>You can close this tab and go back to Norv Suite.</p></body>";
  // The answer is compared as a whole, so a changed header, header order or page text fails here.
  // The length is computed from the expected page.
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        std::to_string(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
  EXPECT_EQ(waiting.get(), std::string("the+code%4")) << "the later code wins; a short escape stays";
}

TEST(AwaitCallback, EndsWithTheProviderRefusal) {
  struct Case {
    std::string query, error;
  };
  // A description follows the error after a colon, with "+" read as a space and "%21" as "!". An
  // empty code counts the same as a missing one, and an error wins even when a code comes with it.
  const Case cases[] = {
      {"error=access_denied&error_description=The+user+said+no%21",
       "Norv ID refused the sign-in — access_denied: The user said no!"},
      {"error=server_error", "Norv ID refused the sign-in — server_error"},
      {"code=", "Norv ID refused the sign-in — Norv ID came back without an authorization code"},
      {"", "Norv ID refused the sign-in — Norv ID came back without an authorization code"},
      {"code=c&error=temporarily_unavailable", "Norv ID refused the sign-in — temporarily_unavailable"},
  };
  for (const auto& c : cases) {
    // A refusal carrying the right state ends the wait, so each case needs a listener and a wait
    // of its own.
    const uint16_t any[] = {0};
    auto listener = bind_loopback(any);
    ASSERT_TRUE(listener);
    auto waiting = std::async(std::launch::async, [&] { return await_sign_in_callback(*listener, "st", quick()); });
    std::string answer = get(listener->port(), "/callback?state=st&" + c.query);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 400 Bad Request") << c.query;
    EXPECT_NE(answer.find("<h1>Sign-in did not finish</h1>"), std::string::npos);
    auto r = waiting.get();
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(AwaitCallback, SlowSilentAndVanishingPeersCannotHoldTheSignIn) {
  const uint16_t any[] = {0};
  auto listener = bind_loopback(any);
  ASSERT_TRUE(listener);
  CallbackTimings t;
  // The deadline is far longer than the test needs, so the wait cannot end by it; only the 300 ms
  // bound on a request can free the listener from a slow peer.
  t.deadline = 60s;
  t.request_timeout = 300ms;
  auto waiting = std::async(std::launch::async, [&] { return await_sign_in_callback(*listener, "s", t); });
  uint16_t port = listener->port();

  // Trickles one byte at a time, well past the time for one request.
  std::atomic<bool> stop{false};
  std::string trickled_answer;
  // The request has 57 bytes, so at 50 ms each it takes about 2.8 s, while only six or seven
  // arrive within 300 ms. A limit that started again with every byte would let the whole request
  // through, and its code would win.
  std::thread trickler([&] {
    int fd = connect_to(port);
    const std::string text = "GET /callback?state=s&code=trickled HTTP/1.1\r\nHost: x\r\n\r\n";
    for (size_t i = 0; i < text.size() && !stop; ++i) {
      if (::send(fd, &text[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(50ms);
    }
    trickled_answer = read_all(fd);
    ::close(fd);
  });
  // Says nothing at all.
  int silent = connect_to(port);
  // Sends a request and resets the connection before the answer.
  {
    int fd = connect_to(port);
    const std::string text = "GET /favicon.ico HTTP/1.1\r\n\r\n";
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    // Linger switched on with a time of zero makes close send a reset instead of an orderly end,
    // so the listener meets an error while reading or answering.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }
  // Gives the trickler's thread time to connect, so the real callback queues up behind the
  // troublesome peers.
  std::this_thread::sleep_for(100ms);
  std::string answer = get(port, "/callback?state=s&code=real");
  stop = true;
  // Joining comes before trickled_answer is read, since the other thread writes it. Setting stop
  // first spares the rest of the trickle.
  trickler.join();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(waiting.get(), std::string("real"));
  EXPECT_EQ(trickled_answer.find("200 OK"), std::string::npos) << "cut off as an empty request";
  ::close(silent);
}

// The deadline counts only while nobody is waiting: a connection already
// taken is read (within its own bound) and answered first.
TEST(AwaitCallback, TheDeadlineEndsTheWaitOnlyBetweenConnections) {
  const uint16_t any[] = {0};
  auto listener = bind_loopback(any);
  ASSERT_TRUE(listener);
  CallbackTimings t;
  // The deadline is shorter than the request bound, so a connection taken early can outlast it;
  // the checks below depend on that order.
  t.deadline = 300ms;
  t.request_timeout = 1s;
  // No one connects this time, so the call can run on the test's own thread and return once the
  // 300 ms are over.
  auto r = await_sign_in_callback(*listener, "s", t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out waiting for the browser to finish signing in");

  // A silent peer gets its whole-request bound, is answered, and then the
  // passed deadline ends the wait.
  int silent = connect_to(listener->port());
  // The silent peer connected before this wait began: the kernel completes connections to a
  // listening socket by itself and queues them. The wait thus finds it at once, before the
  // deadline can pass.
  auto waiting = std::async(std::launch::async, [&] { return await_sign_in_callback(*listener, "s", t); });
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready) << "the request bound holds";
  r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out waiting for the browser to finish signing in");
  // The answer was sent before the wait ended and is still in the socket's buffer, so it can be
  // read now.
  EXPECT_EQ(status_line(read_all(silent)), "HTTP/1.1 404 Not Found");
  ::close(silent);

  // A callback still arriving when the deadline passes is finished.
  t.request_timeout = 5s;
  int late = connect_to(listener->port());
  std::string late_answer;
  std::thread browser([&] {
    // The code is split across two sends, "la" and then "te". The 900 ms between them pass the 300
    // ms deadline but stay inside the 5 s request bound, so a listener that gave up at the
    // deadline would time out, and one that took the partial request would return "la".
    const std::string first = "GET /callback?state=s&code=la", rest = "te HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(late, first.data(), first.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(900ms);
    ::send(late, rest.data(), rest.size(), MSG_NOSIGNAL);
    late_answer = read_all(late);
  });
  r = await_sign_in_callback(*listener, "s", t);
  // The browser thread uses the socket and writes late_answer, so it must be joined before the
  // socket is closed and the answer checked.
  browser.join();
  ::close(late);
  EXPECT_EQ(r, std::string("late"));
  EXPECT_EQ(status_line(late_answer), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace norv::auth
