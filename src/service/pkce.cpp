/*
 * Encodes bytes as base64url, six bits to a character, and feeds that encoder with OpenSSL's
 * random bytes for the verifier and state or with a SHA-256 digest for the challenge, calling
 * fatal when OpenSSL reports a failure.
 */
#include "service/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "base/panic.h"

namespace vesko::service {

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters for every three bytes, rounded up: 48 bytes give 64, and a 32-byte digest
  // gives 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // The cast keeps bytes of 0x80 and above positive; a signed char would spread ones over the
  // neighbouring bits of v.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, the second ending in four zero bits.
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_base64url(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) fatal("secure random source failed");
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), count));
}

std::string make_verifier() {
  return random_base64url(48);
}

std::string make_state() {
  return random_base64url(24);
}

// Hashes the verifier's characters as text, not the random bytes they encode.
std::string challenge_of(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    fatal("SHA-256 failed");
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace vesko::service
