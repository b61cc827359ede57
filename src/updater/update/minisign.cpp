/*
 * Reads minisign keys and signatures and verifies bytes or a file against them with libsodium.
 * Both verify functions parse the key, then the signature, hash the content to a 64-byte digest
 * and hand it to verify_parts, which checks the key id, the content signature and the signature
 * over the trusted comment. The file variant hashes in chunks and then compares the file name in
 * that comment, which may be relied on only after verify_parts succeeds.
 */
#include "updater/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/disk.hpp"
#include "platform/files.hpp"

namespace norv::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view legacy_signature_text =
    "The signature is of the legacy kind; only prehashed signatures (minisign -S without -l) are accepted";

// The static makes sodium_init run once, even with several threads calling. It returns 1 when the
// library was already initialised, so only a negative result is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoded data is never longer than its Base64 text, so a buffer of the text's size is enough;
  // it is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // Line breaks inside the text are skipped. With no end pointer passed, any other stray character
  // or leftover text makes the call fail instead of yielding a partial result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final line
// break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A minisign file's text: given as is, or Base64 of it.
std::optional<std::string> file_text(std::string_view text) {
  if (text.starts_with(untrusted_prefix)) return std::string(text);
  return base64_decode(text);
}

// Runs from the last byte to the first, because a minisign key id is a little-endian number: the
// bytes 01 02 print as "0201".
std::string hex(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = n; i-- > 0;) out += fmt::format("{:02X}", p[i]);
  return out;
}

}  // namespace

// Accepts the text of a key file, Base64 of that text, or the bare Base64 key line. All three end
// in the same 42 raw bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
Result<MinisignKey> read_minisign_key(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library could not start");
  auto bad = [] { return fail(std::string("The public key cannot be read")); };
  std::string_view line = text;
  std::optional<std::string> decoded;
  if (!text.starts_with(untrusted_prefix)) {
    decoded = base64_decode(text);
    // Base64 of the key line itself is 42 bytes; of a key file, the file.
    if (decoded && decoded->size() != 42) line = *decoded;
  } else {
    line = text;
  }
  std::string raw;
  if (line.starts_with(untrusted_prefix)) {
    auto lines = lines_of(line);
    if (lines.size() < 2) return bad();
    auto key = base64_decode(lines[1]);
    if (!key) return bad();
    raw = *key;
  } else if (decoded && decoded->size() == 42) {
    raw = *decoded;
  } else {
    return bad();
  }
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return bad();
  MinisignKey k;
  std::memcpy(k.id.data(), raw.data() + 2, 8);
  std::memcpy(k.public_key.data(), raw.data() + 10, 32);
  return k;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library could not start");
  auto bad = [] { return fail(std::string("The signature cannot be read")); };
  auto whole = file_text(text);
  if (!whole) return bad();
  auto lines = lines_of(*whole);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. After them only empty lines are allowed.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return bad();
  }
  for (size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) return bad();
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds 2 algorithm bytes, 8 of key id and 64 of signature, 74 in all; the
  // global signature is a bare 64. The fixed offsets of the copies below depend on these size
  // checks.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad();
  MinisignSignature s;
  // Only the prehashed form: the legacy one signs the file's bytes as they
  // stand, so a relabelled digest would pass for a 64-byte file, and
  // checking it would need the whole package in memory.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') return fail(std::string(legacy_signature_text));
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail(std::string("The signature uses an unknown algorithm"));
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

namespace {

// The message that the first signature covers: the file, or its digest.
Status verify_parts(const MinisignSignature& sig, const MinisignKey& key, const unsigned char* message, size_t size) {
  // The id only tells which key was used and proves nothing by itself; it is compared first so
  // that a wrong key gets its own message rather than a plain verification failure.
  if (sig.key_id != key.id) {
    return fail(fmt::format("The signature was made with another key (key id {}, expected {})",
                            hex(sig.key_id.data(), 8), hex(key.id.data(), 8)));
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.public_key.data()) != 0) {
    return fail(std::string(verification_failed));
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this one signature. Joining them in another order, or keeping the comment's
  // prefix, would make every check fail.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0) {
    return fail(std::string("The signature's trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace

Status verify_minisign_bytes(std::string_view bytes, std::string_view signature, std::string_view key_text) {
  auto key = read_minisign_key(key_text);
  if (!key) return fail(key.error());
  auto sig = read_minisign_signature(signature);
  if (!sig) return fail(sig.error());
  std::array<unsigned char, 64> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return verify_parts(*sig, *key, digest.data(), digest.size());
}

// The comment is a list of tab-separated fields and the first one starting with "file:" wins:
// "timestamp:1\tfile:a.zip" gives "a.zip". Without such a field the result is empty.
std::optional<std::string> trusted_comment_file(std::string_view comment) {
  constexpr std::string_view field = "file:";
  while (true) {
    size_t tab = comment.find('\t');
    std::string_view part = comment.substr(0, tab);
    if (part.starts_with(field)) return std::string(part.substr(field.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

Status verify_minisign_file(const std::filesystem::path& file, std::string_view signature, std::string_view key_text,
                            std::optional<std::string_view> expected_file) {
  auto key = read_minisign_key(key_text);
  if (!key) return fail(key.error());
  auto sig = read_minisign_signature(signature);
  if (!sig) return fail(sig.error());
  crypto_generichash_state state;
  // No key and a 64-byte output, as in verify_minisign_bytes. The length is part of the BLAKE2b
  // parameters, so it must match the one given to the final call.
  crypto_generichash_init(&state, nullptr, 0, 64);
  // Reads 512 KiB at a time, so memory use does not grow with the package. A read error returns
  // before the digest is finished, so a partly read file is not judged.
  auto read = platform::read_in_chunks(file, 1 << 19, [&](std::string_view chunk) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  });
  if (!read) return fail(read.error());
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  if (auto st = verify_parts(*sig, *key, digest.data(), digest.size()); !st) return st;
  // Only now is the comment known to be the signer's.
  if (auto named = trusted_comment_file(sig->trusted_comment); named && expected_file && *named != *expected_file) {
    return fail(fmt::format("The signature is for another file ({}), not {}", to_valid_utf8(*named), to_valid_utf8(*expected_file)));
  }
  return {};
}

}  // namespace norv::updater
