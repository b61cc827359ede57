#pragma once
// nginx on 127.0.0.1 serving https with HTTP/2 and the shared test CA's
// localhost certificate, for tests that need a real HTTP/2 peer. Its
// access log names the connection of every request, so a test can tell
// how many connections its requests took.
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "support/temp_dir.hpp"

namespace norv::test {

class NginxServer {
 public:
  // `locations`: the server block's location directives. The echo module
  // is loaded, so a location may answer late: `echo_sleep 0.1; echo ...;`.
  // Throws when nginx is missing or does not come up, with its log.
  explicit NginxServer(const std::string& locations);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  // Requests logged since the last forget(), and over how many connections.
  size_t requests() const;
  size_t connections() const;
  void forget();

 private:
  void stop();
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace norv::test
