#pragma once
// Minisign signatures, checked with libsodium: Ed25519 over the file's
// BLAKE2b-512 digest (the prehashed "ED" form; the legacy "Ed" form over the
// file itself is refused), then over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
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
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A signature file, or Base64 of one (as release manifests carry it).
Result<MinisignSignature> read_minisign_signature(std::string_view text);

// The file a trusted comment names: the value of its tab-separated
// "file:" field, as minisign writes it; none when it names no file.
std::optional<std::string> trusted_comment_file(std::string_view trusted_comment);

// Checks the file against the signature; any doubt refuses. With
// expected_file given, a trusted comment that names a file must name that
// one, so a genuine signature of another release cannot stand in.
Status verify_minisign_file(const std::filesystem::path& file, std::string_view signature, std::string_view key,
                            std::optional<std::string_view> expected_file = std::nullopt);
Status verify_minisign_bytes(std::string_view bytes, std::string_view signature, std::string_view key);

}  // namespace norv::updater
