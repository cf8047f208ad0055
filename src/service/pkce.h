// The secrets of one Google sign-in: the PKCE verifier and challenge and the state value, from
// OpenSSL's random source and digest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesko::service {

// Base64url without padding.
std::string base64url(std::string_view bytes);

// `count` bytes from the system's secure random source, in base64url. Stops the process when the
// source fails: a predictable verifier or state would make the sign-in unsafe.
std::string random_base64url(std::size_t count);

// 48 random bytes: 64 characters.
std::string make_verifier();
// The S256 challenge of a verifier: 43 characters.
std::string challenge_of(std::string_view verifier);
// 24 random bytes: 32 characters.
std::string make_state();

}  // namespace vesko::service
