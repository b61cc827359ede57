/*
 * Builds a throwaway certificate authority by running the openssl command, then signs server
 * certificates with it. The constructor makes the root first and at once issues the localhost
 * certificate from it. Files live in the object's temporary folder, so returned paths are good
 * only as long as the authority exists.
 */
#include "support/test_ca.hpp"

#include <atomic>
#include <stdexcept>

#include "platform/process.hpp"

namespace norv::test {

namespace {
// Each call waits for openssl to finish and throws with its error output if it fails.
void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::run_process(argv);
  if (!r || !r->success()) {
    throw std::runtime_error("openssl failed: " + (r ? r->err : r.error()));
  }
}
}  // namespace

const TestCa& TestCa::shared() {
  static TestCa ca("Norv Test Root");
  return ca;
}

const TestCa& TestCa::untrusted() {
  static TestCa ca("Untrusted Test Root");
  return ca;
}

TestCa::TestCa(std::string name) {
  ca_cert_ = dir_ / "ca.pem";
  ca_key_ = dir_ / "ca.key";
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=" + name, "-keyout", ca_key_.string(), "-out", ca_cert_.string(), "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  localhost_ = issue({"IP:127.0.0.1", "DNS:localhost"});
}

ServerCert TestCa::issue(const std::vector<std::string>& names) const {
  // Shared by all authorities and atomic, so each call gets its own file names.
  static std::atomic<int> counter{0};
  std::string stem = "server" + std::to_string(counter++);
  ServerCert out{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + n;
  auto csr = dir_ / (stem + ".csr");
  // The names go in at signing through this file, since the request made below does not carry
  // them.
  auto ext = dir_.write(stem + ".ext", "subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n");
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=test server",
           "-keyout", out.key.string(), "-out", csr.string()});
  openssl({"x509", "-req", "-in", csr.string(), "-CA", ca_cert_.string(), "-CAkey", ca_key_.string(),
           "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out", out.cert.string()});
  return out;
}

}  // namespace norv::test
