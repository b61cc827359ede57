#include "install/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "install/text.hpp"
#include "platform/disk.hpp"

namespace norv::install {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 0x0F]);
  }
  return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  Sha256 h;
  if (auto st = platform::read_in_chunks(path, hash_read_buffer, [&](std::string_view b) { h.update(b); }); !st) {
    return fail(st.error());
  }
  return h.hex();
}

bool sha256_matches(std::string_view published, std::string_view computed) {
  std::string p = trim(published), c = trim(computed);
  if (p.empty() || p.size() != c.size()) return false;
  return iequals_ascii(p, c);
}

}  // namespace norv::install
