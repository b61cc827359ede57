/*
 * Runs a real nginx for a test from a configuration written into a temporary folder. The
 * constructor picks a free port, writes the configuration around the caller's locations, spawns
 * nginx and returns once a TCP connection succeeds; otherwise it throws with the error log. The
 * access log gets one line per request holding just the connection number, and the counting
 * methods read that file afresh on each call. A positive pid_ means there is a child still to be
 * ended, which is what stop() goes by.
 */
#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_ca.hpp"

extern char** environ;

namespace norv::test {

namespace {

constexpr const char* echo_module = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

// A port nothing listens on now; nginx binds it a moment later.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is still 0, so the kernel picks the port and getsockname reads back which one it was.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("nginx fixture: no free port");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// A completed TCP connect is the readiness test; no TLS or HTTP is spoken, so nothing is added to
// the request count.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

NginxServer::NginxServer(const std::string& locations) {
  if (::access("/usr/sbin/nginx", X_OK) != 0 || ::access(echo_module, R_OK) != 0) {
    throw std::runtime_error("nginx fixture: nginx and its echo module are not installed (scripts/install-deps)");
  }
  const ServerCert& cert = TestCa::shared().localhost();
  // The port is free again between free_port() and nginx's own bind, so another process can take
  // it; each attempt picks a new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    const std::string d = dir_.path().string();
    // With no daemon and no master process, the spawned pid is the server itself, so waitpid and
    // SIGTERM reach the right process.
    dir_.write("nginx.conf",
               "load_module " + std::string(echo_module) + ";\n"
               "daemon off;\nmaster_process off;\nworker_rlimit_nofile 8192;\n"
               "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log warn;\n"
               "events { worker_connections 4096; }\n"
               "http {\n"
               "  log_format conn '$connection';\n"
               "  access_log " + d + "/access.log conn;\n"
               "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
               "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n"
               "  scgi_temp_path " + d + "/scgi;\n"
               "  server {\n"
               "    listen 127.0.0.1:" + std::to_string(port_) + " ssl http2;\n"
               "    ssl_certificate " + cert.cert.string() + ";\n"
               "    ssl_certificate_key " + cert.key.string() + ";\n"
               "    keepalive_requests 100000;\n" +
                   locations +
               "\n  }\n}\n");
    const std::string conf = d + "/nginx.conf";
    std::vector<std::string> args{"/usr/sbin/nginx", "-c", conf, "-p", d, "-e", d + "/error.log"};
    std::vector<char*> argv;
    // These pointers point into args, which must not change or go away before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("nginx fixture: could not start nginx");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG gives 0 while nginx runs. Getting the pid back means it has been reaped, so pid_
      // is cleared to keep stop() from signalling it.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // it exited: a port taken meanwhile, or a bad configuration
      }
      if (accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) break;  // running but never listening
  }
  // The log is read while the folder exists, and stop() is called by hand because a throwing
  // constructor runs no destructor.
  const std::string log = read_all(dir_.path() / "error.log");
  stop();
  throw std::runtime_error("nginx fixture: nginx did not come up: " + log);
}

NginxServer::~NginxServer() { stop(); }

void NginxServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

size_t NginxServer::requests() const {
  std::istringstream lines(read_all(dir_.path() / "access.log"));
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += !line.empty();
  return n;
}

size_t NginxServer::connections() const {
  std::istringstream lines(read_all(dir_.path() / "access.log"));
  // Lines that repeat a connection number collapse: a log of 7, 7, 9 is three requests over two
  // connections.
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) seen.insert(line);
  }
  return seen.size();
}

void NginxServer::forget() { std::ofstream(dir_.path() / "access.log", std::ios::trunc); }

}  // namespace norv::test
