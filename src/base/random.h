// Secrets the program makes for itself: tokens that name a page or a server address no other
// program can guess. The system's generator (getrandom) supplies them.
#pragma once

#include <cstddef>
#include <string>

namespace vesko {

// `count` bytes from the system's generator. It blocks only until the generator is seeded at
// boot, and fails only on kernels older than 3.17, which this program does not run on.
std::string random_bytes(std::size_t count);

// `count` random bytes written as lower-case hexadecimal, two digits a byte.
std::string random_hex(std::size_t count);

}  // namespace vesko
