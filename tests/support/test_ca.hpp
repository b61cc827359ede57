#pragma once
// A certificate authority made with openssl at test time, and server
// certificates it signs.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace norv::test {

struct ServerCert {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class TestCa {
 public:
  // The shared authority of this test process (made once, on first use).
  static const TestCa& shared();
  // A separate authority nobody trusts.
  static const TestCa& untrusted();

  explicit TestCa(std::string name);
  const std::filesystem::path& ca_file() const { return ca_cert_; }
  // A certificate for 127.0.0.1 and localhost.
  const ServerCert& localhost() const { return localhost_; }
  // A certificate for other names, e.g. {"DNS:elsewhere.invalid"}.
  ServerCert issue(const std::vector<std::string>& subject_alt_names) const;

 private:
  TempDir dir_;
  std::filesystem::path ca_cert_, ca_key_;
  ServerCert localhost_;
};

}  // namespace norv::test
