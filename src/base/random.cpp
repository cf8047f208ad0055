/*
 * Draws bytes from the kernel and can spell them as hexadecimal text.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace vesko {

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // only kernels before 3.17 lack getrandom
    // getrandom may return fewer bytes than asked, so the loop continues after those received.
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string random_hex(std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  // Unsigned, so the shift yields an index from 0 to 15: 0xAF becomes "af".
  for (unsigned char b : random_bytes(count)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vesko
