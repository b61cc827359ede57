#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace norv::platform {

namespace {

// Of an error answer's body only this much is kept, for a message; the rest
// is never read, so an endless error body costs nothing.
constexpr size_t error_body_kept = 16 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_https(std::string_view url) { return url.size() >= 8 && ascii_iequals(url.substr(0, 8), "https://"); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool error_body_full = false;
  bool headers_announced = false;
  CURL* curl = nullptr;

  void announce_headers() {
    if (headers_announced) return;
    headers_announced = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    if (request->on_headers && !(request->fail_on_status && status >= 400)) {
      std::optional<uint64_t> length;
      curl_off_t cl = -1;
      if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0) {
        length = static_cast<uint64_t>(cl);
      }
      request->on_headers(status, length);
    }
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (redirect or 100-continue): keep only the last one's headers.
    t->response.headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->announce_headers();
  long status = t->response.status;
  bool error_body = t->request->fail_on_status && status >= 400;
  if (error_body) {
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(error_body_kept, t->request->max_body));
    t->response.body.append(data, std::min(n, keep - std::min(keep, t->response.body.size())));
    if (t->response.body.size() < keep) return n;
    t->error_body_full = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->received + n > t->request->max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (t->request->on_chunk) {
    if (!t->request->on_chunk(std::string_view(data, n))) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::string redact_url(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  if (auto p = rest.find("://"); p != std::string_view::npos) {
    scheme = std::string(rest.substr(0, p + 3));
    rest.remove_prefix(p + 3);
  }
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  return scheme + std::string(authority) + std::string(path);
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (ascii_iequals(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool is_loopback_url(std::string_view url) {
  global_init();
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool loopback = false;
  const std::string text(url);
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      loopback = is_loopback_host(host);
    }
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return loopback;
}

HttpClient::HttpClient(HttpConfig config) : config_(std::move(config)) { global_init(); }

namespace {

// One request's curl handle and what its callbacks fill in.
struct Prepared {
  Transfer t;
  CURL* curl = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() {
    curl_slist_free_all(header_list);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpError no_transfer(const HttpRequest& request) {
  return HttpError{HttpFailure::transport, 0, {}, false, redact_url(request.url) + ": could not start an HTTP transfer"};
}

// Sets up the handle for one request; false when curl has none to give.
bool prepare(Prepared& p, const HttpRequest& request, const HttpConfig& config) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  p.curl = curl;
  p.t.request = &request;
  p.t.curl = curl;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Whatever goes to this computer's own servers (the local model, the
  // sign-in listener) stays here: no proxy variable sends it elsewhere.
  if (is_loopback_url(request.url)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes an https request to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, starts_with_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, p.errbuf);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, config.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (!config.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config.ca_file.c_str());
  // The bundle file alone: a certificate folder besides it would keep curl
  // from loading the store once for all the transfers of a multi handle.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &p.t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &p.t);

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  for (const auto& [k, v] : request.headers) {
    p.header_list = curl_slist_append(p.header_list, fmt::format("{}: {}", k, v).c_str());
  }
  // Bodies are sent at once; an "Expect: 100-continue" wait only slows small posts.
  p.header_list = curl_slist_append(p.header_list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, p.header_list);
  return true;
}

// The outcome of a finished transfer.
HttpResult finish(Prepared& p, CURLcode rc) {
  const HttpRequest& request = *p.t.request;
  std::string shown = redact_url(request.url);
  long status = 0;
  curl_easy_getinfo(p.curl, CURLINFO_RESPONSE_CODE, &status);
  Transfer& t = p.t;
  t.response.status = status;

  if (t.error_body_full) rc = CURLE_OK;  // the status error below is the answer
  if (t.too_large) {
    return std::unexpected(HttpError{HttpFailure::too_large, status, {}, false,
                                     fmt::format("{}: response body is larger than {} bytes", shown, request.max_body)});
  }
  if (t.aborted) {
    return std::unexpected(HttpError{HttpFailure::aborted, status, {}, false, shown + ": transfer stopped"});
  }
  if (rc != CURLE_OK) {
    std::string why = p.errbuf[0] != '\0' ? std::string(p.errbuf) : std::string(curl_easy_strerror(rc));
    // curl's buffer may quote the full address; the short form keeps queries out of messages.
    return std::unexpected(HttpError{HttpFailure::transport, status, {}, rc == CURLE_OPERATION_TIMEDOUT,
                                     fmt::format("{}: {}", shown, why)});
  }
  if (request.fail_on_status && status >= 400) {
    return std::unexpected(HttpError{HttpFailure::status, status, std::move(t.response.body), false,
                                     fmt::format("{}: status code {}", shown, status)});
  }
  if (!t.headers_announced) t.announce_headers();
  return std::move(t.response);
}

struct MultiOwner {
  CURLM* multi = curl_multi_init();
  CURLSH* share = curl_share_init();
  ~MultiOwner() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (share != nullptr) curl_share_cleanup(share);
  }
};

}  // namespace

HttpResult HttpClient::send(const HttpRequest& request) const {
  Prepared p;
  if (!prepare(p, request, config_)) return std::unexpected(no_transfer(request));
  CURLcode rc = curl_easy_perform(p.curl);
  return finish(p, rc);
}

size_t concurrent_transfer_limit() {
  // Each transfer holds a socket (two while it resolves); a reserve stays
  // for files, pipes and the rest of the process.
  constexpr size_t most = 1024, reserve = 128;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return most;
  const size_t open = static_cast<size_t>(files.rlim_cur);
  return std::clamp<size_t>(open > reserve ? (open - reserve) / 2 : 1, 8, most);
}

std::vector<HttpResult> HttpClient::send_all(std::span<const HttpRequest> requests, size_t max_in_flight) const {
  std::vector<std::optional<HttpResult>> done(requests.size());
  MultiOwner owner;
  if (owner.multi == nullptr) {
    for (size_t i = 0; i < requests.size(); ++i) done[i] = std::unexpected(no_transfer(requests[i]));
  } else {
    // One certificate store (the multi handle's) and one TLS session cache
    // for every transfer; the handles never leave this thread.
    if (owner.share != nullptr) curl_share_setopt(owner.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    std::vector<std::unique_ptr<Prepared>> running(requests.size());
    const size_t bound = std::max<size_t>(1, max_in_flight);
    size_t next = 0, in_flight = 0;
    auto start_more = [&] {
      for (; next < requests.size() && in_flight < bound; ++next) {
        auto p = std::make_unique<Prepared>();
        if (!prepare(*p, requests[next], config_)) {
          done[next] = std::unexpected(no_transfer(requests[next]));
          continue;
        }
        if (owner.share != nullptr) curl_easy_setopt(p->curl, CURLOPT_SHARE, owner.share);
        curl_easy_setopt(p->curl, CURLOPT_PRIVATE, reinterpret_cast<char*>(next));
        if (curl_multi_add_handle(owner.multi, p->curl) != CURLM_OK) {
          done[next] = std::unexpected(no_transfer(requests[next]));
          continue;
        }
        running[next] = std::move(p);
        ++in_flight;
      }
    };
    start_more();
    while (in_flight > 0) {
      int still = 0;
      if (curl_multi_perform(owner.multi, &still) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(owner.multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* slot = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slot);
        const auto i = reinterpret_cast<size_t>(slot);
        const CURLcode rc = msg->data.result;
        curl_multi_remove_handle(owner.multi, msg->easy_handle);
        done[i] = finish(*running[i], rc);
        running[i].reset();
        --in_flight;
      }
      start_more();
      if (in_flight > 0 && curl_multi_poll(owner.multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    // A failing multi handle leaves its transfers unfinished.
    for (size_t i = 0; i < requests.size(); ++i) {
      if (running[i]) {
        curl_multi_remove_handle(owner.multi, running[i]->curl);
        running[i].reset();
      }
    }
  }
  std::vector<HttpResult> out;
  out.reserve(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) out.push_back(done[i] ? std::move(*done[i]) : std::unexpected(no_transfer(requests[i])));
  return out;
}

}  // namespace norv::platform
