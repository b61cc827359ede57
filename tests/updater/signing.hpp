#pragma once
// Keys and signatures made by Debian's minisign at test time.
#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_session.hpp"

namespace norv::updater::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

class MinisignKeys {
 public:
  // A fresh key pair; empty when minisign is missing.
  MinisignKeys() {
    if (norv::test::find_program("minisign").empty()) return;
    auto made = platform::run_process({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                                       (dir_ / "key.sec").string()});
    ok_ = made && made->success();
  }
  bool ok() const { return ok_; }
  std::filesystem::path secret_path() const { return dir_ / "key.sec"; }
  std::filesystem::path public_path() const { return dir_ / "key.pub"; }
  std::string public_file() const { return norv::test::read_text(dir_ / "key.pub"); }
  // The configured form: Base64 of the public-key file.
  std::string public_base64() const { return base64(public_file()); }
  std::string public_line() const {
    std::string f = public_file();
    auto start = f.find('\n') + 1;
    return f.substr(start, f.find('\n', start) - start);
  }
  // The signature file's text of a file; legacy: "-l"; an empty trusted
  // comment leaves minisign's own ("timestamp:…\tfile:<name>\thashed").
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:pkg") const {
    std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x",
                                  (dir_ / "out.sig").string()};
    if (!trusted.empty()) {
      argv.push_back("-t");
      argv.push_back(trusted);
    }
    if (legacy) argv.push_back("-l");
    auto signed_ = platform::run_process(argv);
    EXPECT_TRUE(signed_ && signed_->success()) << (signed_ ? signed_->err : signed_.error());
    return norv::test::read_text(dir_ / "out.sig");
  }

 private:
  norv::test::TempDir dir_;
  bool ok_ = false;
};

#define NORV_REQUIRE_MINISIGN(keys) \
  if (!(keys).ok()) GTEST_SKIP() << "minisign is not installed (apt-get install minisign)"

}  // namespace norv::updater::test
