#pragma once
// An HTTP or HTTPS server on 127.0.0.1 for tests: routes are plain
// cpp-httplib handlers, and every request is recorded.
#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace norv::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const;
};

class FakeServer {
 public:
  // tls: serve https with the shared test CA's localhost certificate.
  explicit FakeServer(bool tls = true);
  // https with a given certificate (an untrusted or mismatched one).
  explicit FakeServer(const ServerCert& cert);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& routes() { return *server_; }
  void get(const std::string& pattern, httplib::Server::Handler h) { server_->Get(pattern, std::move(h)); }
  void post(const std::string& pattern, httplib::Server::Handler h) { server_->Post(pattern, std::move(h)); }
  // Answers GET (and HEAD) of path with a fixed body.
  void serve(const std::string& path, std::string body, std::string content_type = "application/json",
             int status = 200);

  // Starts listening; routes may be added before or after.
  void start();
  void stop();

  int port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  std::string url(const std::string& path) const { return origin() + path; }

  std::vector<RecordedRequest> requests() const;
  size_t count(const std::string& path) const;

 private:
  void record(const httplib::Request& req);
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace norv::test
