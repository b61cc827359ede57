/*
 * Computes SHA-256 through an OpenSSL digest context held in State. The constructor starts the
 * hash, update feeds it, and digest or hex ends it; sha256_digest runs those steps for one text.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace norv {

struct Sha256::State {
  // Owned here, so the context is freed even when the constructor throws after allocating it.
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defined where State is complete, which unique_ptr needs to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string Sha256::hex() {
  static constexpr char digits[] = "0123456789abcdef";
  std::string raw = digest();
  std::string out;
  out.reserve(raw.size() * 2);
  // An unsigned byte keeps the shift in 0 to 15: 0xAF gives "af".
  for (unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string sha256_digest(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.digest();
}

}  // namespace norv
