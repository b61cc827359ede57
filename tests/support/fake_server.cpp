#include "support/fake_server.hpp"

#include <stdexcept>

namespace norv::test {

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

FakeServer::FakeServer(bool tls) : tls_(tls) {
  if (tls) {
    const auto& cert = TestCa::shared().localhost();
    server_ = std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Runs once the body is read and before the answer is written, so a
  // client that has its answer always finds its request recorded.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) { record(req); });
}

FakeServer::FakeServer(const ServerCert& cert) : tls_(true) {
  server_ = std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str());
  // Runs once the body is read and before the answer is written, so a
  // client that has its answer always finds its request recorded.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) { record(req); });
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::serve(const std::string& path, std::string body, std::string content_type, int status) {
  auto handler = [body, content_type, status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type.c_str());
  };
  server_->Get(path, handler);
}

void FakeServer::start() {
  if (thread_.joinable()) return;
  if (tls_ && !server_->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that came before the listen loop had started would be undone
  // by it, and the join would wait forever.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string FakeServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::record(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  requests_.push_back({req.method, req.path, req.target, req.headers, req.body});
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

}  // namespace norv::test
