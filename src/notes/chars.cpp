/*
 * Converts, measures, cuts and recases UTF-8 text. Most of the work rests on Utf8Iter, whose byte
 * offsets let a cut fall between characters.
 */
#include "notes/chars.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <cmath>
#include <limits>

#include "base/text.h"

namespace vesko::notes {

std::u32string to_chars(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound on the characters, so the string never has to grow.
  out.reserve(utf8.size());
  for (Utf8Iter it(utf8); !it.done(); it.next()) out.push_back(it.code_point());
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t taken = 0;
  // Stops at the character after the n-th and cuts at its offset; shorter text falls through
  // whole.
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (taken++ == n) return std::string(s.substr(0, it.offset()));
  }
  return std::string(s);
}

std::size_t char_count(std::string_view s) {
  return count_code_points(s);
}

bool is_blank(std::string_view s) {
  return trim_white_space(s).empty();
}

// A space is written only when another word follows, which drops white space at both ends: "  a \n
// b " becomes "a b". Invalid bytes count as part of a word and are copied unchanged.
std::string normalize_white_space(std::string_view s) {
  std::string out;
  bool in_word = false;
  bool pending_space = false;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (it.valid() && is_white_space(it.code_point())) {
      if (in_word) pending_space = true;
      in_word = false;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    in_word = true;
    out.append(s.substr(it.offset(), it.length()));
  }
  return out;
}

std::string trim_end(std::string_view s) {
  std::size_t end = 0;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (!(it.valid() && is_white_space(it.code_point()))) end = it.offset() + it.length();
  }
  return std::string(s.substr(0, end));
}

std::string upper_full(std::string_view s) {
  std::string valid = decode_utf8_lossy(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0,
                            icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())),
                            sink, nullptr, status);
  // A failed mapping gives the text uncased, not a partial result.
  if (U_FAILURE(status)) return valid;
  return out;
}

// Each character is lowered alone, so word context plays no part: a final 'Σ' becomes 'σ'. The
// result can be longer than the input, so indexes may not carry over.
std::u32string lower_full(std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    std::string one;
    append_utf8(one, c);
    auto lowered = to_lower_full(one);
    out += lowered ? to_chars(*lowered) : std::u32string(1, c);
  }
  return out;
}

std::uint64_t whole_seconds(double seconds) {
  // The negated test also catches NaN, whose conversion to an integer would be undefined.
  if (!(seconds > 0)) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace vesko::notes
