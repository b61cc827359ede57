/*
 * Signs small packages with minisign keys and checks which signatures the updater accepts, for a
 * file on disk and for bytes in memory. The bad cases start from a good signature and swap one of
 * its lines, or pair it with a changed package or a different key. Further tests pin the wording
 * of the errors: the legacy form, a key mismatch and a plain failure each have their own text.
 */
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
  // Each pass moves start just behind the next line break, so index 1 in "a\nb\nc" gives start 2
  // and end 3 and replaces only "b". The line break itself stays. The index must name an existing
  // line, because a failed search would wrap start round to 0.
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
  // Both files are 100002 bytes long and differ only in the last byte, so the size alone cannot
  // give the change away.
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
      {"prehashed as Base64, as manifests carry it", pkg, base64(pre), key, true},
      {"key file itself", pkg, pre, keys.public_file(), true},
      {"key line only", pkg, pre, keys.public_line(), true},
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
    // The in-memory check gets the same content and must reach the same verdict as the file check.
    auto bytes = norv::test::read_text(c.file);
    EXPECT_EQ(bool(verify_minisign_bytes(bytes, c.signature, c.key)), c.ok) << c.name;
  }
}

// The legacy form signs the file's own bytes: a prehashed signature
// relabelled as legacy would vouch for its 64-byte digest as a file.
TEST(Minisign, RefusesTheLegacyFormBeforeReadingThePackage) {
  MinisignKeys keys;
  NORV_REQUIRE_MINISIGN(keys);
  TempDir dir;
  const std::string payload = std::string("MZ") + std::string(5000, 'p');
  auto pkg = dir.write("pkg.exe", payload);
  // This is the 64-byte hash a prehashed signature really signs. Written out as a file, it is the
  // one content for which a relabelled signature would hold up under legacy rules.
  std::string digest(64, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), nullptr, 0);
  auto digest_file = dir.write("digest.bin", digest);
  const std::string pre = keys.sign(pkg);
  auto line = pre.substr(pre.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  // The buffer is as long as the Base64 text, which is more than the decoded bytes need; len then
  // gives the true size to cut it to.
  std::string raw(line.size(), '\0');
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(), line.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw.resize(len);
  // The first two bytes name the algorithm: "ED" is prehashed and "Ed" is legacy. Changing that
  // one letter leaves the key id and the signature bytes as they were.
  ASSERT_EQ(raw.substr(0, 2), "ED");
  raw[1] = 'd';
  const std::string relabelled = with_line(pre, 1, base64(raw));
  const std::string legacy_text =
      "The signature is of the legacy kind; only prehashed signatures (minisign -S without -l) are accepted";

  // The missing package shows the order of the steps: if the file were opened first, the error
  // would be about reading and not about the legacy kind.
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string signature;
  } cases[] = {
      {"what minisign -l made", pkg, keys.sign(pkg, true)},
      {"a prehashed signature relabelled, over its digest as a file", digest_file, relabelled},
      {"a legacy signature over a package that cannot be read", dir / "missing.exe", keys.sign(pkg, true)},
  };
  for (const auto& c : cases) {
    auto st = verify_minisign_file(c.file, c.signature, keys.public_base64());
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error(), legacy_text) << c.name;
    // The digest is passed in every case, whatever the signature was made over, since the refusal
    // must not depend on the content.
    auto bytes = verify_minisign_bytes(digest, c.signature, keys.public_base64());
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), legacy_text) << c.name;
  }
  // The untouched signature still passes, so the refusals above come from the legacy marking and
  // not from a bad key or package.
  EXPECT_TRUE(verify_minisign_file(pkg, pre, keys.public_base64()));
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
  // An id printed with 14 digits gets two zeros in front. The min keeps the subtraction from
  // wrapping round if the id were ever longer than 16.
  id.insert(0, 16 - std::min<size_t>(id.size(), 16), '0');
  EXPECT_NE(st.error().find(id), std::string::npos) << st.error() << " / " << id;

  auto bad = verify_minisign_file(pkg, keys.sign(pkg) , keys.public_base64());
  EXPECT_TRUE(bad);
  // With the right key and one changed letter the error must be the plain one, so that people are
  // not sent looking for another key.
  auto flipped = verify_minisign_bytes("payloaD", keys.sign(pkg), keys.public_base64());
  ASSERT_FALSE(flipped);
  EXPECT_EQ(flipped.error(), "The signature verification failed");
}

}  // namespace
}  // namespace norv::updater
