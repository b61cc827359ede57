#include <algorithm>

#include <gtest/gtest.h>

#include "signing.hpp"
#include "updater/update/minisign.hpp"

namespace norv::updater {
namespace {

using norv::test::TempDir;
using test::base64;
using test::MinisignKeys;

// Replaces one line (from 0) of a signature file.
std::string with_line(std::string sig, size_t index, const std::string& line) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = sig.find('\n', start) + 1;
  size_t end = sig.find('\n', start);
  return sig.replace(start, end - start, line);
}

TEST(Minisign, VerifiesWhatMinisignSignedAndRefusesEveryChange) {
  MinisignKeys keys, other;
  NORV_REQUIRE_MINISIGN(keys);
  TempDir dir;
  auto pkg = dir.write("pkg.exe", std::string("MZ") + std::string(100000, 'x'));
  auto changed = dir.write("changed.exe", std::string("MZ") + std::string(99999, 'x') + "y");
  const std::string pre = keys.sign(pkg);
  const std::string legacy = keys.sign(pkg, true);
  const std::string key = keys.public_base64();

  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string signature;
    std::string key;
    bool ok;
  } cases[] = {
      {"prehashed", pkg, pre, key, true},
      {"legacy", pkg, legacy, key, true},
      {"prehashed as Base64, as manifests carry it", pkg, base64(pre), key, true},
      {"key file itself", pkg, pre, keys.public_file(), true},
      {"key line only", pkg, legacy, keys.public_line(), true},
      {"changed package, prehashed", changed, pre, key, false},
      {"changed package, legacy", changed, legacy, key, false},
      {"another key", pkg, pre, other.public_base64(), false},
      {"tampered trusted comment", pkg, with_line(pre, 2, "trusted comment: timestamp:2 file:pkg"), key, false},
      {"tampered legacy trusted comment", pkg, with_line(legacy, 2, "trusted comment: x"), key, false},
      {"garbled signature", pkg, with_line(pre, 1, "RUS!!!"), key, false},
      {"missing global signature", pkg, pre.substr(0, pre.rfind("trusted")), key, false},
      {"empty signature", pkg, "", key, false},
      {"unreadable key", pkg, pre, "not a key", false},
  };
  for (const auto& c : cases) {
    auto st = verify_minisign_file(c.file, c.signature, c.key);
    EXPECT_EQ(bool(st), c.ok) << c.name << ": " << (st ? "" : st.error());
    auto bytes = norv::test::read_text(c.file);
    EXPECT_EQ(bool(verify_minisign_bytes(bytes, c.signature, c.key)), c.ok) << c.name;
  }
}

TEST(Minisign, NamesTheKeysWhenTheyDiffer) {
  MinisignKeys keys, other;
  NORV_REQUIRE_MINISIGN(keys);
  TempDir dir;
  auto pkg = dir.write("p", "payload");
  auto st = verify_minisign_file(pkg, keys.sign(pkg), other.public_base64());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("another key"), std::string::npos) << st.error();
  // The key id as minisign prints it in the key file's comment, which drops
  // leading zeros; the message gives all sixteen digits.
  std::string comment = keys.public_file();
  size_t at = comment.find("key ") + 4;
  std::string id = comment.substr(at, comment.find_first_of(" \r\n", at) - at);
  id.insert(0, 16 - std::min<size_t>(id.size(), 16), '0');
  EXPECT_NE(st.error().find(id), std::string::npos) << st.error() << " / " << id;

  auto bad = verify_minisign_file(pkg, keys.sign(pkg) , keys.public_base64());
  EXPECT_TRUE(bad);
  auto flipped = verify_minisign_bytes("payloaD", keys.sign(pkg), keys.public_base64());
  ASSERT_FALSE(flipped);
  EXPECT_EQ(flipped.error(), "The signature verification failed");
}

}  // namespace
}  // namespace norv::updater
