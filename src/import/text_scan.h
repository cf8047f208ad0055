// Small scanning helpers the transcript readers share. Whitespace is the Unicode White_Space
// set throughout; invalid bytes are never whitespace. Positions are byte offsets into UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace vesko::import {

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// The words joined by single spaces.
std::string collapse_white_space(std::string_view s);

// Removes from both ends (or one end) every code point that `drop` accepts.
template <class Pred>
std::string_view strip_start_if(std::string_view s, Pred drop) {
  while (!s.empty()) {
    Decoded d = decode_one(s);
    if (!d.valid || !drop(d.code_point)) break;
    s.remove_prefix(d.length);
  }
  return s;
}

template <class Pred>
std::string_view strip_end_if(std::string_view s, Pred drop) {
  while (!s.empty()) {
    // Step back to the start of the last code point: at most four bytes, continuation bytes
    // are 10xxxxxx.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    Decoded d = decode_one(s.substr(start));
    if (!d.valid || start + d.length != s.size() || !drop(d.code_point)) break;
    s.remove_suffix(d.length);
  }
  return s;
}
template <class Pred>
std::string_view strip_if(std::string_view s, Pred drop) {
  return strip_end_if(strip_start_if(s, drop), drop);
}

// Code point membership in a short list written as a UTF-8 string ("*-:[]_–—").
bool one_of(char32_t c, std::u32string_view set);

// The first whitespace character at or after `from`: its offset and length, or npos.
struct Found {
  std::size_t pos = std::string_view::npos;
  std::size_t len = 0;
  bool found() const { return pos != std::string_view::npos; }
};
Found find_white_space(std::string_view s, std::size_t from = 0);
// The last whitespace character of `s`.
Found rfind_white_space(std::string_view s);

// Lines between LF characters; a CR right before the LF is not part of the line.
std::vector<std::string_view> split_lines(std::string_view s);

// The first character (code point) of `s`, U+FFFD for an invalid sequence; 0 for empty.
char32_t first_code_point(std::string_view s);
char32_t last_code_point(std::string_view s);

bool all_ascii_digits(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace vesko::import
