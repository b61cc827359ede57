/*
 * Signs test accounts in at a local identity provider and runs fake services that accept only the
 * ID tokens it signed. A Realm starts the provider, fetches its public keys once and then signs in
 * two accounts with the program's own listener, PKCE and code exchange. A SuiteService has the
 * realm check each bearer, records the accepted ones and answers with a fixed or a settable reply.
 * Its handlers run on server threads, so a mutex guards the reply and the record. A Gate lets a
 * test hold such a handler at a known point.
 */
#include "hub_fixtures.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <chrono>
#include <stdexcept>

#include "auth/sign_in.hpp"
#include "auth/token_client.hpp"
#include "base/time.hpp"

namespace norv::test {

namespace {

using namespace std::chrono_literals;

// Maps the URL alphabet back to the standard one and restores the padding that token parts leave
// out. EVP_DecodeBlock counts padding as zero bytes, so these are cut off afterwards: "QQ" becomes
// "QQ==", decodes to three bytes, loses two and leaves "A". Characters outside the alphabet give
// an empty string.
std::string base64url_decode(std::string_view text) {
  std::string b64(text);
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4 != 0) b64 += '=';
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  size_t pad = 0;
  while (pad < 2 && !b64.empty() && b64[b64.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Builds an RSA public key from the JWK's modulus and exponent, both big-endian bytes in
// base64url, and checks the signature over SHA-256 with it.
bool rs256_verify(const json& jwk, std::string_view signed_part, const std::string& signature) {
  std::string n = base64url_decode(jwk.value("n", "")), e = base64url_decode(jwk.value("e", ""));
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The builder only refers to the two numbers until OSSL_PARAM_BLD_to_param has run, so they must
  // not be freed before that.
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = EVP_PKEY_fromdata_init(kctx) == 1 && EVP_PKEY_fromdata(kctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  if (ok) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Only 1 means a match. A wrong signature gives 0 and an error can give a negative number,
    // which would count as true without the comparison.
    ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(md);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(kctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return ok;
}

}  // namespace

std::optional<std::string> Realm::unavailable() { return IdProvider::unavailable(); }

// The initialiser runs once, even when several threads ask at the same time. A null result is kept
// too, so callers must check for it. If the constructor throws, nothing is kept and the next call
// tries again.
Realm* Realm::get() {
  // Ends with the test program, and the provider with it.
  static std::unique_ptr<Realm> realm = []() -> std::unique_ptr<Realm> {
    if (unavailable()) return nullptr;
    return std::unique_ptr<Realm>(new Realm());
  }();
  return realm.get();
}

// The provider has to exist before the rest, since both the key request and the sign-ins take
// their address and HTTP settings from it. A failure at any step throws, so a Realm that exists
// has its keys and both sessions.
Realm::Realm(IdProvider::Options options) {
  provider_ = std::make_unique<IdProvider>(options);
  platform::HttpClient client(provider_->http());
  platform::HttpRequest request;
  request.url = provider_->issuer() + "/jwks";
  auto keys = client.send(request);
  if (!keys) throw std::runtime_error("no keys from the provider: " + keys.error().text);
  jwks_ = keys->body;
  alice_ = sign_in("alice");
  bob_ = sign_in("bob");
}

auth::Session Realm::sign_in(const std::string& login) const {
  // The sign-in's own steps on a free port, so these tests never wait for
  // the fixed redirect ports.
  const uint16_t any_port[] = {0};
  auto listener = auth::bind_loopback(any_port);
  auto pkce = auth::pkce_pair();
  if (!listener || !pkce) throw std::runtime_error("no loopback listener");
  // The listener reports the port it was really given. The same text goes into the authorize
  // request and the code exchange, because OAuth requires the two to be equal.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  const std::string state = "state-" + login;
  std::string address = issuer() + "/api/auth/oauth2/authorize?" +
                        auth::form_encode({{"client_id", "norv-suite"},
                                           {"response_type", "code"},
                                           {"redirect_uri", redirect},
                                           {"scope", std::string(auth::sign_in_scope)},
                                           {"state", state},
                                           {"nonce", "nonce-" + login},
                                           {"code_challenge", pkce->challenge},
                                           {"code_challenge_method", "S256"}});
  // The listener is already bound at this point, so the browser's redirect finds an open port.
  TestBrowser browser("allow", login);
  if (auto opened = browser.opener()(address); !opened) throw std::runtime_error(opened.error());
  auto code = auth::await_sign_in_callback(*listener, state);
  // The browser is finished before the result is looked at, so that an error can include its
  // failures.
  browser.finish();
  if (!code) throw std::runtime_error(code.error() + "\n" + browser.failures());
  auto session = auth::exchange_code(*code, pkce->verifier, redirect, token_options());
  if (!session) throw std::runtime_error(session.error());
  return *session;
}

auth::TokenOptions Realm::token_options() const { return auth::TokenOptions{issuer(), http()}; }

// Any name other than "bob" gives alice's session, a misspelled one included.
const auth::Session& Realm::session(const std::string& login) const { return login == "bob" ? bob_ : alice_; }

// The cheap checks come first and the signature last. For "h.p.s" the signed part is "h.p",
// everything before the second dot, and the signature is "s". Text that does not parse is refused
// without an exception.
bool Realm::id_token_valid(const std::string& token) const {
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  json header = json::parse(base64url_decode(token.substr(0, first)), nullptr, false);
  auto claims = auth::id_token_claims(token);
  if (!header.is_object() || !claims || !claims->is_object()) return false;
  if (header.value("alg", "") != "RS256") return false;
  if (claims->value("iss", "") != issuer()) return false;
  // A token that expires at this very second is already refused, and so is one without an expiry,
  // which counts as 0.
  if (claims->value("exp", uint64_t{0}) <= unix_now_secs()) return false;
  json keys = json::parse(jwks_, nullptr, false);
  std::string signature = base64url_decode(token.substr(second + 1));
  for (const json& key : keys.value("keys", json::array())) {
    if (key.value("kty", "") != "RSA") continue;
    // A token that names its key is tried against that key only; one that names none is tried
    // against every RSA key.
    if (header.contains("kid") && key.value("kid", "") != header.value("kid", "")) continue;
    if (rs256_verify(key, std::string_view(token).substr(0, second), signature)) return true;
  }
  return false;
}

// The provider itself decides here. A request that fails in transport also counts as not valid.
bool Realm::access_token_valid(const std::string& token) const {
  platform::HttpClient client(http());
  platform::HttpRequest request;
  request.url = issuer() + "/me";
  request.headers = {{"Authorization", "Bearer " + token}};
  auto r = client.send(request);
  return r && r->status == 200;
}

auth::SessionRefresher Realm::refresher(std::shared_ptr<std::atomic<int>> count) const {
  auto options = token_options();
  // The options and the counter are held by value, so the refresher may outlive the call that made
  // it, though the provider must still be running. Attempts are counted before the request, so
  // failed ones count too.
  return [options, count](const auth::Session& s) {
    if (count) ++*count;
    return auth::refresh_session(s, options);
  };
}

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::optional<std::string> bearer_of(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  if (!value.starts_with("Bearer ")) return std::nullopt;
  return value.substr(7);
}

// The realm is kept by reference and must outlive the service. The server runs as soon as the
// constructor returns.
SuiteService::SuiteService(const Realm& realm, const std::string& path) : realm_(realm) {
  server_.get(path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, std::nullopt); });
  server_.start();
}

void SuiteService::also(const std::string& path, Reply fixed) {
  server_.get(path, [this, fixed](const httplib::Request& req, httplib::Response& res) { answer(req, res, fixed); });
}

// A request without a valid token gets 401, is not recorded and does not reach before_reply.
void SuiteService::answer(const httplib::Request& req, httplib::Response& res, const std::optional<Reply>& fixed) {
  auto bearer = bearer_of(req);
  if (!bearer || !realm_.id_token_valid(*bearer)) {
    res.status = 401;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    bearers_.push_back(*bearer);
  }
  // Runs without the lock, because the hook may wait in a Gate or call set(), which takes the same
  // mutex. The reply is read afterwards, so a set() made in the hook already applies to this
  // request.
  if (before_reply) before_reply();
  Reply r;
  if (fixed) {
    r = *fixed;
  } else {
    std::lock_guard lock(mutex_);
    r = reply_;
  }
  res.status = r.status;
  res.set_content(r.body, "application/json");
}

void SuiteService::set(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<std::string> SuiteService::bearers() const {
  std::lock_guard lock(mutex_);
  return bearers_;
}

hub::Services test_services(const TempDir& dir, const auth::SessionStore& store, auth::SessionRefresher refresh) {
  hub::Services s;
  // Port 9 on loopback: nothing listens, so an origin a test forgot fails fast.
  s.lms_origin = s.goals_origin = s.statistics_origin = s.suite_site_origin = s.gateway_origin =
      "https://127.0.0.1:9";
  s.web_app_origin = "https://app.norv.digital";
  s.http.ca_file = TestCa::shared().ca_file().string();
  // Only the address is kept, so the store has to live as long as these services and their copies.
  s.store = &store;
  s.refresh = std::move(refresh);
  s.now = [] { return unix_now_secs(); };
  s.cache_path = dir.path() / "data" / "hub-cache.json";
  return s;
}

// The arrival is counted and announced before the wait, so wait_arrivals can return while this
// request is still held. After 30 seconds the request goes on by itself, which keeps a forgotten
// release from hanging the program.
void Gate::arrive() {
  std::unique_lock lock(mutex_);
  ++arrived_;
  cv_.notify_all();
  cv_.wait_for(lock, 30s, [&] { return open_; });
}

// Counts the arrivals since the gate was made, including those that have already passed. It also
// returns after 30 seconds without saying so, so a test has to check its own result.
void Gate::wait_arrivals(int n) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, 30s, [&] { return arrived_ >= n; });
}

// The gate stays open from here on, and later arrivals pass at once.
void Gate::release() {
  std::lock_guard lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

}  // namespace norv::test
