#pragma once
// The one HTTP client: libcurl underneath, http and https only (redirects
// too), system proxies honoured except for loopback, bodies read in
// bounded streams.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/version.hpp"

namespace norv::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What every request of one process shares. Production uses the system CA
// store; tests hand in the CA file of their own test authority.
struct HttpConfig {
  std::string ca_file;
  std::string user_agent = "norv-suite/" + std::string(package_version);
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds connect_timeout{0};  // 0: curl's default
  std::chrono::milliseconds timeout{0};          // whole request; 0: none
  uint64_t max_body = UINT64_MAX;
  bool follow_redirects = true;
  // With false a status of 400 or above is an answer, not an error.
  bool fail_on_status = true;
  // Streaming: when set, the body is handed over in chunks and not kept.
  // Returning false stops the transfer (an aborted error).
  std::function<bool(std::string_view chunk)> on_chunk;
  // Called once the final response's headers are in, before any chunk.
  std::function<void(long status, std::optional<uint64_t> content_length)> on_headers;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // of the final response, names as sent
  std::string body;
  // The first header with this name, ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure {
  transport,  // no connection, TLS, time-out, protocol refused, cut-off body
  status,     // the server answered 400 or above
  too_large,  // more than max_body bytes
  aborted,    // the chunk sink asked to stop
};

struct HttpError {
  HttpFailure kind = HttpFailure::transport;
  long status = 0;         // for status errors
  std::string body;        // for status errors, bounded by max_body
  bool timed_out = false;  // a transport failure caused by a time-out
  std::string text;        // user-facing, without query or credentials
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpClient {
 public:
  explicit HttpClient(HttpConfig config = {});
  HttpResult send(const HttpRequest& request) const;
  // Many requests on the calling thread: up to max_in_flight run at once,
  // each started before any answer is awaited and each with its own
  // time-outs (counted from its start). Requests to one HTTP/2 host share
  // a few connections as streams. The results come in request order.
  std::vector<HttpResult> send_all(std::span<const HttpRequest> requests, size_t max_in_flight) const;
  // Reads the certificates this client trusts now rather than at its
  // first request, so that a caller can do it beside other work.
  void prepare_trust() const;
  const HttpConfig& config() const { return config_; }

 private:
  HttpConfig config_;
};

// How many transfers this process may run at once, by the descriptors it
// may open (at most 1024).
size_t concurrent_transfer_limit();

// The scheme and authority of an address, lower-cased: requests that may
// share connections have the same.
std::string url_origin(std::string_view url);
// 127.0.0.0/8, ::1 (also as a mapped 127 address) or "localhost", with or
// without brackets and a final dot. Requests to such a host never use a proxy.
bool is_loopback_host(std::string_view host);
// The address names a loopback host (false when it cannot be read).
bool is_loopback_url(std::string_view url);

// An address as it may appear in a message: scheme, host, port and path,
// with any user info, query and fragment removed.
std::string redact_url(std::string_view url);

}  // namespace norv::platform
