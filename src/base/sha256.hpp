#pragma once
// SHA-256 through OpenSSL's EVP interface, which uses the CPU's SHA
// instructions where it has them.
#include <memory>
#include <string>
#include <string_view>

namespace norv {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The 32 digest bytes; the hasher is spent afterwards.
  std::string digest();
  // 64 lower-case hex digits; the hasher is spent afterwards.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32 digest bytes of one text.
std::string sha256_digest(std::string_view bytes);

}  // namespace norv
