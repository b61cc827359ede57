// Proxy variables and this computer's own servers: a request to loopback
// never reaches the proxy, whatever the variables say; any other request
// still goes through it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "support/fake_server.hpp"

namespace norv::platform {
namespace {

using namespace std::chrono_literals;

// A forward proxy that logs the first line of every request and answers it
// itself: "from proxy" for a plain request, a refusal for CONNECT.
class LoggingProxy {
 public:
  // The zeroed port lets the kernel pick a free one, and getsockname reads it back for url(). The
  // thread starts last, when the socket is listening and the port is known, so a client may
  // connect as soon as the constructor returns.
  LoggingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("proxy: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("proxy: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The loop sees the flag after its current wait or connection. Joining comes before the close so
  // that serve() does not poll a descriptor that is already closed.
  ~LoggingProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since the serving thread may append at the same time.
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  // Handles one connection at a time on the proxy's own thread, and answers each with a single
  // response before closing it.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short wait is what lets the loop notice stop_ when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // Reads up to the blank line that ends the header, with limits on size and waiting time so
      // that a broken client cannot hold the thread for good. Whatever arrived is logged, even
      // nothing: a bare connection leaves an empty line and still counts as contact with the
      // proxy.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const std::string line = head.substr(0, head.find("\r\n"));
      {
        // Logged before the answer is written, so a client that has its answer will find its line
        // in log().
        std::lock_guard lock(mutex_);
        log_.push_back(line);
      }
      const std::string answer = line.starts_with("CONNECT ")
                                     ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nfrom proxy";
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// Sets the variables for the test's lifetime and restores what was there.
class ProxyVariables {
 public:
  // Clears every listed variable first, so that a proxy or a no_proxy exception from the
  // surrounding environment cannot change the outcome, then sets only the named ones.
  ProxyVariables(const std::vector<std::string>& names, const std::string& value) {
    for (const char* name : all) {
      const char* old = std::getenv(name);
      // None records that the variable was unset, which the destructor must restore as unset and
      // not as empty.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& name : names) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  static constexpr const char* all[] = {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY",
                                        "no_proxy", "NO_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = 10s;
  r.connect_timeout = 5s;
  return r;
}

TEST(LoopbackHost, NamesEveryFormOfThisComputer) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/x", true},     {"https://127.3.4.5/", true},
      {"http://localhost/", true},           {"http://LocalHost.:9/", true},
      {"http://[::1]:11434/api", true},      {"http://[::ffff:127.0.0.1]/", true},
      {"http://user:pw@127.0.0.1/", true},   {"http://128.0.0.1/", false},
      {"https://norv.digital/", false},      {"http://localhost.norv.digital/", false},
      {"http://127.0.0.1.evil.test/", false}, {"http://[::2]/", false},
      {"http://10.0.0.1/", false},           {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(HttpClient, RequestsToLoopbackNeverGoThroughAProxy) {
  LoggingProxy proxy;
  test::FakeServer tls;
  tls.serve("/prompt", "from the local server", "text/plain");
  tls.start();
  test::FakeServer plain(false);
  plain.serve("/prompt", "from the local server", "text/plain");
  plain.start();
  // The same server on ::1, where this machine has it.
  struct V6Server {
    httplib::Server server;
    int port = -1;
    std::thread thread;
    V6Server() {
      server.Get("/prompt", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("from the local server", "text/plain");
      });
      // Binding happens before the thread starts, so the port is known at once. Where ::1 is not
      // available the port is not positive, no thread is started, and the destructor's joinable
      // check skips the join.
      port = server.bind_to_any_port("::1");
      if (port > 0) thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~V6Server() {
      server.stop();
      if (thread.joinable()) thread.join();
    }
  } v6;
  const int v6_port = v6.port;

  // Address and name are both covered, each over TLS and over plain http.
  std::vector<std::string> targets = {tls.url("/prompt"), plain.url("/prompt"),
                                      "https://localhost:" + std::to_string(tls.port()) + "/prompt",
                                      "http://localhost:" + std::to_string(plain.port()) + "/prompt"};
  if (v6_port > 0) targets.push_back("http://[::1]:" + std::to_string(v6_port) + "/prompt");

  const HttpClient client({.ca_file = test::TestCa::shared().ca_file().string()});
  const std::vector<std::vector<std::string>> settings = {
      {"http_proxy"}, {"https_proxy"}, {"all_proxy"}, {"HTTPS_PROXY", "ALL_PROXY"},
      {"http_proxy", "https_proxy", "all_proxy"}};
  for (const auto& names : settings) {
    // Lives for one turn of the loop, so each setting starts from cleared variables.
    ProxyVariables vars(names, proxy.url());
    std::vector<HttpRequest> all;
    for (const auto& url : targets) {
      auto r = client.send(get(url));
      ASSERT_TRUE(r) << names[0] << " " << url << ": " << r.error().text;
      EXPECT_EQ(r->body, "from the local server") << names[0] << " " << url;
      all.push_back(get(url));
    }
    // The same requests go through send_all as well, because both ways of sending must bypass the
    // proxy.
    for (auto& r : client.send_all(all, 3)) {
      ASSERT_TRUE(r) << names[0] << ": " << r.error().text;
      EXPECT_EQ(r->body, "from the local server") << names[0];
    }
  }
  EXPECT_EQ(proxy.log(), std::vector<std::string>{});

  // The variables still hold for every other host.
  {
    ProxyVariables vars({"http_proxy"}, proxy.url());
    // Names under .invalid do not resolve, so this answer can only have come from the proxy.
    auto r = client.send(get("http://updates.example.invalid/latest.json"));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, "from proxy");
  }
  {
    ProxyVariables vars({"https_proxy"}, proxy.url());
    // The proxy refuses the tunnel with 403, so the request fails; the log below shows that it did
    // ask the proxy.
    EXPECT_FALSE(client.send(get("https://updates.example.invalid/latest.json")));
  }
  // A plain request names the full URL in its first line, while https asks for a tunnel to host
  // and port 443. The exact list also rules out repeated attempts.
  EXPECT_EQ(proxy.log(), (std::vector<std::string>{"GET http://updates.example.invalid/latest.json HTTP/1.1",
                                                   "CONNECT updates.example.invalid:443 HTTP/1.1"}));
}

}  // namespace
}  // namespace norv::platform
