// Checking downloaded updates against the maker's signing key. Keys and signatures are in the
// minisign file formats; the signature covers the BLAKE2b-512 digest of the file (Ed25519 over
// the prehash), and a second signature covers the signature together with its trusted comment,
// which names the version the file was signed as.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesko::updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 (padding required, no white space); none when it isn't.
std::optional<std::string> decode_base64(std::string_view text);

// The key file's text (its untrusted comment line, then the key line).
Result<PublicKey> parse_public_key_file(std::string_view file);
// The key file Base64-encoded as one line, as the build carries it.
Result<PublicKey> parse_public_key_setting(std::string_view base64);

// The signature file's text: untrusted comment, signature, trusted comment, global signature.
// Only prehashed signatures are accepted.
Result<Signature> parse_signature_file(std::string_view file);

// True only when both signatures verify with `key` and the key ids match.
bool verify_signature(const PublicKey& key, const Signature& signature, std::string_view data);

// The value of "version:" in the trusted comment (tokens apart by tabs or spaces), if any.
std::optional<std::string> signed_version(const Signature& signature);

}  // namespace vesko::updates
