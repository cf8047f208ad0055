// Character-level helpers for the note files, exports and redaction. Every length, cut and
// index here counts Unicode scalar values, never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesko::notes {

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid sequence.
std::u32string to_chars(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);

// The first `n` characters of `s`.
std::string first_chars(std::string_view s, std::size_t n);
std::size_t char_count(std::string_view s);

bool is_blank(std::string_view s);
// Words split at white space and joined with single spaces.
std::string normalize_white_space(std::string_view s);
// `s` without trailing white space.
std::string trim_end(std::string_view s);

// The full Unicode case mappings of `s` in the root locale; invalid UTF-8 is replaced first.
std::string upper_full(std::string_view s);
std::u32string lower_full(std::u32string_view s);

// A number of seconds as a count: negative values and NaN give 0, values beyond the range of
// the count give its largest value, the fraction is dropped.
std::uint64_t whole_seconds(double seconds);

}  // namespace vesko::notes
