#pragma once
// Minisign signatures, checked with libsodium: Ed25519 over the file
// itself (legacy "Ed") or over its BLAKE2b-512 digest (prehashed "ED"),
// then over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norv::updater {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> public_key{};
};

// The key as Base64 of a public-key file, the file itself, or its key line.
Result<MinisignKey> read_minisign_key(std::string_view text);

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A signature file, or Base64 of one (as release manifests carry it).
Result<MinisignSignature> read_minisign_signature(std::string_view text);

// Checks the file against the signature; any doubt refuses.
Status verify_minisign_file(const std::filesystem::path& file, std::string_view signature, std::string_view key);
Status verify_minisign_bytes(std::string_view bytes, std::string_view signature, std::string_view key);

}  // namespace norv::updater
