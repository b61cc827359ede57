#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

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

// One DER element at `p`: its tag and content; false when malformed.
bool der_element(const unsigned char*& p, const unsigned char* end, unsigned char& tag, const unsigned char*& body,
                 size_t& length) {
  if (end - p < 2) return false;
  tag = *p++;
  size_t n = *p++;
  if (n & 0x80) {
    int bytes = static_cast<int>(n & 0x7F);
    if (bytes == 0 || bytes > 4 || end - p < bytes) return false;
    n = 0;
    while (bytes-- > 0) n = (n << 8) | *p++;
  }
  if (static_cast<size_t>(end - p) < n) return false;
  body = p;
  length = n;
  p += n;
  return true;
}

// The subject name of a DER certificate, without decoding the rest of it.
X509_NAME* der_subject(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  unsigned char tag = 0;
  const unsigned char* body = nullptr;
  size_t n = 0;
  if (!der_element(p, end, tag, body, n) || tag != 0x30) return nullptr;  // Certificate
  p = body, end = body + n;
  if (!der_element(p, end, tag, body, n) || tag != 0x30) return nullptr;  // TBSCertificate
  p = body, end = body + n;
  const unsigned char* q = p;
  if (der_element(q, end, tag, body, n) && tag == 0xA0) p = q;  // [0] version
  for (int skip = 0; skip < 4; ++skip) {                        // serial, signature, issuer, validity
    if (!der_element(p, end, tag, body, n)) return nullptr;
  }
  const unsigned char* subject = p;
  if (!der_element(p, end, tag, body, n) || tag != 0x30) return nullptr;
  return d2i_X509_NAME(nullptr, &subject, static_cast<long>(p - subject));
}

// A bundle's certificates, indexed by subject when read and decoded only
// when a peer's chain names one as its issuer: of a system bundle's
// hundred and more a connection needs one or two, and under OpenSSL 3
// decoding them all costs tens of milliseconds. The store starts empty and
// fills as chains come in; every handle and thread of the process shares it.
class TrustIndex {
 public:
  explicit TrustIndex(std::string_view pem) : store_(X509_STORE_new()) {
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    for (size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
      const size_t from = at + begin.size(), to = pem.find(end, from);
      if (to == std::string_view::npos) break;
      at = to + end.size();
      std::string base64;
      for (char c : pem.substr(from, to - from)) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
      }
      if (base64.empty() || base64.size() % 4 != 0) continue;
      std::string der(base64.size() / 4 * 3, '\0');
      const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                    reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
      if (n < 0) continue;
      size_t pad = 0;
      while (pad < 2 && base64[base64.size() - 1 - pad] == '=') ++pad;
      der.resize(static_cast<size_t>(n) - pad);
      X509_NAME* subject = der_subject(der);
      if (subject == nullptr) continue;
      const unsigned long hash = X509_NAME_hash_ex(subject, nullptr, nullptr, nullptr);
      X509_NAME_free(subject);
      by_subject_.emplace(hash, ders_.size());
      ders_.push_back(std::move(der));
    }
    added_.assign(ders_.size(), false);
  }
  ~TrustIndex() { X509_STORE_free(store_); }
  TrustIndex(const TrustIndex&) = delete;
  TrustIndex& operator=(const TrustIndex&) = delete;

  bool usable() const { return store_ != nullptr && !ders_.empty(); }
  X509_STORE* store() const { return store_; }

  // Adds to the store the bundle's certificates for the issuer of `cert`,
  // and theirs in turn, up to a self-issued one.
  void add_issuers_of(X509* cert) {
    X509* held = nullptr;  // our reference to `cert` once it is one of ours
    for (int depth = 0; cert != nullptr && depth < 8; ++depth) {
      const X509_NAME* issuer = X509_get_issuer_name(cert);
      const unsigned long hash = X509_NAME_hash_ex(issuer, nullptr, nullptr, nullptr);
      X509* next = nullptr;
      {
        std::lock_guard lock(mutex_);
        auto [from, to] = by_subject_.equal_range(hash);
        for (auto it = from; it != to; ++it) {
          if (added_[it->second]) continue;
          const auto* p = reinterpret_cast<const unsigned char*>(ders_[it->second].data());
          X509* x = d2i_X509(nullptr, &p, static_cast<long>(ders_[it->second].size()));
          if (x == nullptr) continue;
          added_[it->second] = true;
          X509_STORE_add_cert(store_, x);
          const bool issues = X509_NAME_cmp(X509_get_subject_name(x), issuer) == 0;
          const bool self_issued = X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0;
          if (issues && !self_issued && next == nullptr) {
            next = x;  // its own issuer may be in the bundle too
          } else {
            X509_free(x);
          }
        }
      }
      if (held != nullptr) X509_free(held);
      held = next;
      cert = next;
    }
    if (held != nullptr) X509_free(held);
  }

 private:
  X509_STORE* store_;
  std::vector<std::string> ders_;
  std::unordered_multimap<unsigned long, size_t> by_subject_;
  std::vector<bool> added_;
  std::mutex mutex_;
};

// Verifies a peer's chain against the index, adding the certificates it
// needs to the store first.
int verify_with_index(X509_STORE_CTX* ctx, void* user) {
  auto* index = static_cast<TrustIndex*>(user);
  index->add_issuers_of(X509_STORE_CTX_get0_cert(ctx));
  if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) index->add_issuers_of(sk_X509_value(chain, i));
  }
  return X509_verify_cert(ctx);
}

// The trust index of the bundle in use, read once for every handle and
// thread of the process; a bundle that changes on disk is read again.
class SharedTrust {
 public:
  static SharedTrust& instance() {
    static SharedTrust trust;
    return trust;
  }
  // Whether curl speaks TLS through the OpenSSL this program links, so
  // that its contexts can take our store.
  bool usable() const { return usable_; }
  // The index of this bundle, or null when it cannot be read or holds no
  // certificate. An index lives as long as the process: connections made
  // with it may outlive any one request.
  TrustIndex* index(const std::string& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return nullptr;
    std::lock_guard lock(mutex_);
    if (current_ == nullptr || file != file_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec || st.st_size != size_) {
      std::ifstream in(file, std::ios::binary);
      if (!in) return nullptr;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto fresh = std::make_unique<TrustIndex>(text);
      if (!fresh->usable()) return nullptr;
      current_ = fresh.get();
      all_.push_back(std::move(fresh));
      file_ = file;
      mtime_ = st.st_mtim;
      size_ = st.st_size;
    }
    return current_;
  }
  // The bundle a request trusts: the configured file, else the system's
  // (SSL_CERT_FILE when set, as for every OpenSSL program, else curl's own).
  std::string bundle_for(const std::string& configured) const {
    if (!configured.empty()) return configured;
    if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && *env != '\0') return env;
    return system_bundle_;
  }

 private:
  SharedTrust() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    usable_ = info != nullptr && info->ssl_version != nullptr && std::string_view(info->ssl_version).starts_with("OpenSSL/");
    if (CURL* probe = curl_easy_init()) {
      char* path = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr) system_bundle_ = path;
      curl_easy_cleanup(probe);
    }
    if (system_bundle_.empty()) system_bundle_ = X509_get_default_cert_file();
  }
  bool usable_ = false;
  std::string system_bundle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<TrustIndex>> all_;
  TrustIndex* current_ = nullptr;
  std::string file_;
  timespec mtime_{};
  off_t size_ = 0;
};

// Hands the shared store, and the check that fills it, to each TLS context
// curl makes for a transfer.
CURLcode use_shared_store(CURL*, void* ssl_ctx, void* user) {
  auto* index = static_cast<TrustIndex*>(user);
  if (index == nullptr) return CURLE_SSL_CACERT_BADFILE;
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set1_cert_store(ctx, index->store());
  SSL_CTX_set_cert_verify_callback(ctx, verify_with_index, index);
  return CURLE_OK;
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
  void* line = nullptr;         // send_all's record of the host this request waits for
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

// The certificates the handles of one call trust: the process's shared
// store where curl can take one, else the bundle file for curl to read
// itself. Looked up once per call, not per handle.
struct TrustChoice {
  bool shared = false;
  TrustIndex* index = nullptr;  // null when the bundle cannot be read
  std::string bundle;
};

TrustChoice choose_trust(const HttpConfig& config) {
  SharedTrust& trust = SharedTrust::instance();
  TrustChoice choice{trust.usable(), nullptr, trust.bundle_for(config.ca_file)};
  if (choice.shared) choice.index = trust.index(choice.bundle);
  return choice;
}

void set_trust(Prepared& p, const TrustChoice& trust) {
  if (trust.shared) {
    // Null when the bundle cannot be read: the context callback then fails
    // the transfer as a certificate problem rather than trusting nothing.
    curl_easy_setopt(p.curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(p.curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(p.curl, CURLOPT_SSL_CTX_FUNCTION, use_shared_store);
    curl_easy_setopt(p.curl, CURLOPT_SSL_CTX_DATA, trust.index);
    return;
  }
  curl_easy_setopt(p.curl, CURLOPT_CAINFO, trust.bundle.c_str());
  // The bundle file alone: a certificate folder besides it would keep curl
  // from loading the store once for all the transfers of a multi handle.
  curl_easy_setopt(p.curl, CURLOPT_CAPATH, nullptr);
}

// Sets up the handle for one request; false when curl has none to give.
// `loopback`: whether the address names this computer, when the caller
// already knows it.
bool prepare(Prepared& p, const HttpRequest& request, const HttpConfig& config, const TrustChoice& trust,
             std::optional<bool> loopback = std::nullopt) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  p.curl = curl;
  p.t.request = &request;
  p.t.curl = curl;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Whatever goes to this computer's own servers (the local model, the
  // sign-in listener) stays here: no proxy variable sends it elsewhere.
  if (loopback ? *loopback : is_loopback_url(request.url)) curl_easy_setopt(curl, CURLOPT_PROXY, "");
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
  set_trust(p, trust);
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
  // Bodies are sent at once; an "Expect: 100-continue" wait only slows small posts.
  if (request.headers.empty()) {
    // The list of that one line, made once: curl only reads it.
    static curl_slist* const expect_only = curl_slist_append(nullptr, "Expect:");
    if (expect_only != nullptr) {
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, expect_only);
      return true;
    }
  }
  for (const auto& [k, v] : request.headers) {
    p.header_list = curl_slist_append(p.header_list, fmt::format("{}: {}", k, v).c_str());
  }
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

void HttpClient::prepare_trust() const {
  // OpenSSL fills its own tables with the first TLS context of a process,
  // milliseconds that each thread's first connection would wait for.
  if (choose_trust(config_).shared) SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
}

HttpResult HttpClient::send(const HttpRequest& request) const {
  Prepared p;
  if (!prepare(p, request, config_, choose_trust(config_))) return std::unexpected(no_transfer(request));
  CURLcode rc = curl_easy_perform(p.curl);
  return finish(p, rc);
}

size_t concurrent_transfer_limit() {
  // Each transfer holds a socket (two while it resolves); a reserve stays
  // for files, pipes and the rest of the process.
  constexpr size_t most = 1024, reserve = 128;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return most;
  // A desktop session's soft limit (often 1024) is raised toward its hard
  // limit as far as the most transfers need; their sockets are waited on
  // with epoll (or curl's poll), which serve any descriptor number.
  constexpr rlim_t wanted = 2 * most + reserve;
  if (files.rlim_cur < wanted && files.rlim_max > files.rlim_cur) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  const size_t open = static_cast<size_t>(files.rlim_cur);
  return std::clamp<size_t>(open > reserve ? (open - reserve) / 2 : 1, 8, most);
}

namespace {

// Requests to one host share its connections. On an HTTP/2 host a
// connection carries up to `streams_per_connection` requests at once (curl's
// own limit), so a host's first requests each open one connection (one per
// `streams_per_connection` requests, at most `connections_per_host`) and
// the rest wait in its line: each connection that comes up lets that many
// more out, which then find free streams on connections already made
// instead of each opening one more. A host that answers in HTTP/1, or
// whose connection fails, has its whole line let out at once.
constexpr size_t connections_per_host = 10;
constexpr size_t streams_per_connection = 100;

struct HostLine {
  std::deque<size_t> waiting;
  size_t openers = 0;    // requests still to start on a connection of their own
  size_t allowance = 0;  // requests that may start now on free streams
  bool open = false;     // no line: every request starts at once
  bool loopback = false;  // the host is this computer

  bool may_start() const { return open || openers > 0 || allowance > 0; }
};

struct LineSlot {
  HostLine* line = nullptr;
  bool connected = false;
};

// Whether the transfer's connection speaks HTTP/2, as its TLS handshake
// agreed; plain http and other TLS libraries count as not.
bool negotiated_http2(CURL* curl) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return false;
  }
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &protocol, &length);
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

// Called once a transfer's connection is up, before its request is sent.
int on_connected(void* user, char*, char*, int, int) {
  auto* p = static_cast<Prepared*>(user);
  auto* slot = static_cast<LineSlot*>(p->line);
  if (slot != nullptr && slot->line != nullptr && !slot->connected) {
    slot->connected = true;
    if (!negotiated_http2(p->curl)) {
      slot->line->open = true;  // one request per connection: no reason to wait
    } else {
      long made = 0;
      curl_easy_getinfo(p->curl, CURLINFO_NUM_CONNECTS, &made);
      if (made > 0) slot->line->allowance += streams_per_connection - 1;
    }
  }
  return CURL_PREREQFUNC_OK;
}

// Drives a multi handle by the events of its sockets: curl then runs only
// the transfers of a socket that is ready. Woken by poll instead, curl 7.88
// runs every transfer each time, and on a connection carrying many streams
// now and then misses an answer that has come in until the wait times out.
class SocketLoop {
 public:
  explicit SocketLoop(CURLM* multi) : multi_(multi), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) return;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  }
  ~SocketLoop() {
    if (epoll_ >= 0) {
      curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
      ::close(epoll_);
    }
  }
  SocketLoop(const SocketLoop&) = delete;
  SocketLoop& operator=(const SocketLoop&) = delete;

  // Waits at most `most_ms` for a socket or a timer of curl's, and lets
  // curl act on it; false when curl fails.
  bool step(int most_ms) {
    int running = 0;
    if (epoll_ < 0 || lost_) {
      // Without events of its own (no epoll, or a socket it could not
      // watch) curl looks at every transfer.
      if (curl_multi_poll(multi_, nullptr, 0, std::min(most_ms, 100), nullptr) != CURLM_OK) return false;
      return curl_multi_perform(multi_, &running) == CURLM_OK;
    }
    long due = -1;
    curl_multi_timeout(multi_, &due);
    const int wait = due < 0 ? most_ms : static_cast<int>(std::min<long>(due, most_ms));
    epoll_event ready[64];
    const int n = wait == 0 ? 0 : ::epoll_wait(epoll_, ready, 64, wait);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) return curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running) == CURLM_OK;
    for (int k = 0; k < n; ++k) {
      const uint32_t e = ready[k].events;
      const int bits = ((e & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((e & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                       ((e & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
      if (curl_multi_socket_action(multi_, ready[k].data.fd, bits, &running) != CURLM_OK) return false;
    }
    return true;
  }

 private:
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* loop = static_cast<SocketLoop*>(user);
    if (what == CURL_POLL_REMOVE) {
      ::epoll_ctl(loop->epoll_, EPOLL_CTL_DEL, fd, nullptr);
      return 0;
    }
    epoll_event e{};
    e.data.fd = fd;
    e.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    if (::epoll_ctl(loop->epoll_, EPOLL_CTL_MOD, fd, &e) != 0 &&
        (errno != ENOENT || ::epoll_ctl(loop->epoll_, EPOLL_CTL_ADD, fd, &e) != 0)) {
      loop->lost_ = true;
    }
    return 0;
  }

  CURLM* multi_;
  int epoll_;
  bool lost_ = false;
};

}  // namespace

std::string url_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  return ascii_lower(url.substr(0, url.find_first_of("/?#", start)));
}

std::vector<HttpResult> HttpClient::send_all(std::span<const HttpRequest> requests, size_t max_in_flight) const {
  std::vector<std::optional<HttpResult>> done(requests.size());
  MultiOwner owner;
  if (owner.multi == nullptr) {
    for (size_t i = 0; i < requests.size(); ++i) done[i] = std::unexpected(no_transfer(requests[i]));
  } else {
    // One certificate store and one TLS session cache for every transfer;
    // the handles never leave this thread.
    if (owner.share != nullptr) curl_share_setopt(owner.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(owner.multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);

    std::map<std::string, HostLine> lines;
    std::vector<HostLine*> order;  // hosts by first request
    for (size_t i = 0; i < requests.size(); ++i) {
      auto [it, fresh] = lines.try_emplace(url_origin(requests[i].url));
      if (fresh) {
        // One authority, one host: read once for all its requests.
        it->second.loopback = is_loopback_url(requests[i].url);
        order.push_back(&it->second);
      }
      it->second.waiting.push_back(i);
    }
    for (HostLine* line : order) {
      const size_t n = line->waiting.size();
      line->openers = std::clamp<size_t>((n + streams_per_connection - 1) / streams_per_connection, 1,
                                         connections_per_host);
    }

    const TrustChoice trust = choose_trust(config_);
    std::vector<std::unique_ptr<Prepared>> running(requests.size());
    std::vector<LineSlot> slots(requests.size());
    const size_t bound = std::max<size_t>(1, max_in_flight);
    size_t in_flight = 0;
    auto start = [&](HostLine& line, size_t i) {
      auto p = std::make_unique<Prepared>();
      if (!prepare(*p, requests[i], config_, trust, line.loopback)) {
        done[i] = std::unexpected(no_transfer(requests[i]));
        line.open = true;
        return;
      }
      if (owner.share != nullptr) curl_easy_setopt(p->curl, CURLOPT_SHARE, owner.share);
      if (!line.open) {
        if (line.openers > 0) {
          --line.openers;
        } else {
          --line.allowance;
          // Take a free stream on a connection already made to the host
          // rather than open one more beside it.
          curl_easy_setopt(p->curl, CURLOPT_PIPEWAIT, 1L);
        }
      }
      slots[i] = LineSlot{&line, false};
      p->line = &slots[i];
      curl_easy_setopt(p->curl, CURLOPT_PREREQFUNCTION, on_connected);
      curl_easy_setopt(p->curl, CURLOPT_PREREQDATA, p.get());
      curl_easy_setopt(p->curl, CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
      if (curl_multi_add_handle(owner.multi, p->curl) != CURLM_OK) {
        done[i] = std::unexpected(no_transfer(requests[i]));
        line.open = true;
        return;
      }
      running[i] = std::move(p);
      ++in_flight;
    };
    auto start_more = [&] {
      for (HostLine* line : order) {
        while (in_flight < bound && !line->waiting.empty() && line->may_start()) {
          const size_t i = line->waiting.front();
          line->waiting.pop_front();
          start(*line, i);
        }
      }
    };
    auto anything_waits = [&] {
      return std::any_of(order.begin(), order.end(), [](const HostLine* l) { return !l->waiting.empty(); });
    };
    SocketLoop loop(owner.multi);
    start_more();
    while (in_flight > 0) {
      if (!loop.step(1000)) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(owner.multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* tag = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &tag);
        const auto i = reinterpret_cast<size_t>(tag);
        const CURLcode rc = msg->data.result;
        HostLine& line = *slots[i].line;
        long version = 0;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_HTTP_VERSION, &version);
        if (!slots[i].connected || (rc == CURLE_OK && version != CURL_HTTP_VERSION_2_0 && version != CURL_HTTP_VERSION_3)) {
          line.open = true;
        } else {
          ++line.allowance;  // its stream is free again
        }
        curl_multi_remove_handle(owner.multi, msg->easy_handle);
        done[i] = finish(*running[i], rc);
        running[i].reset();
        --in_flight;
      }
      start_more();
      if (in_flight == 0 && anything_waits()) {
        // Nothing left to let the line out: open every line.
        for (HostLine* line : order) line->open = true;
        start_more();
      }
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
