// Word splitting and character classes shared by the store's searches and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vesko::store {

// A letter or a digit in the Unicode sense: the Alphabetic property or a Numeric general
// category (Nd, Nl, No).
bool is_alnum(char32_t c);

// Pieces of `s` between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// Whether `s` holds a character that is not Unicode white space (invalid bytes count as
// such); stops at the first one.
bool has_non_space(std::string_view s);

// Calls `word` with each piece of `s` between runs of the characters `is_separator` holds
// (invalid bytes never separate), in order, until it returns false; no empty pieces.
template <class Sep, class F>
void for_each_piece(std::string_view s, Sep&& is_separator, F&& word);

// Every such piece, in order.
template <class Sep>
std::vector<std::string_view> split_pieces(std::string_view s, Sep&& is_separator);

// for_each_piece between runs of Unicode white space.
template <class F>
void for_each_white_space_piece(std::string_view s, F&& word);

// Maximal runs of letters and digits; every other character separates and is dropped.
std::vector<std::string_view> split_alnum(std::string_view s);

// Whether every byte of `s` is ASCII.
bool is_ascii(std::string_view s);

// Full Unicode lower-casing; text that is not valid UTF-8 is first repaired with U+FFFD.
std::string lower(std::string_view s);

// Unicode scalar values of `s` (invalid sequences as U+FFFD).
std::u32string to_u32(std::string_view s);

// `s` without the characters that are neither letters nor digits.
std::string keep_alnum(std::string_view s);

// Maximal runs of letters and digits (Unicode alphabetic or numeric), each lower-cased
// character by character with the full mapping. Everything else separates and is dropped.
std::vector<std::string> split_words(std::string_view text);

// The same words with the byte offset in `text` where each one starts.
struct WordSpan {
  std::size_t offset = 0;
  std::string word;
};
std::vector<WordSpan> word_spans(std::string_view text);

// Strips one plural "s" and then one "ing" or "ed", when the word is long enough for it.
std::string stem_word(std::string_view word);

// The indices of the scores at least `minimum`, highest first; equal scores keep their order.
std::vector<std::size_t> rank_by_score(const std::vector<std::uint64_t>& scores,
                                       std::uint64_t minimum);

template <class Sep, class F>
void for_each_piece(std::string_view s, Sep&& is_separator, F&& word) {
  std::size_t start = 0;
  bool in_word = false;
  for (Utf8Iter it(s); !it.done(); it.next()) {
    if (it.valid() && is_separator(it.code_point())) {
      if (in_word && !word(s.substr(start, it.offset() - start))) return;
      in_word = false;
    } else if (!in_word) {
      start = it.offset();
      in_word = true;
    }
  }
  if (in_word) word(s.substr(start));
}

template <class Sep>
std::vector<std::string_view> split_pieces(std::string_view s, Sep&& is_separator) {
  std::vector<std::string_view> out;
  for_each_piece(s, is_separator, [&](std::string_view piece) {
    out.push_back(piece);
    return true;
  });
  return out;
}

template <class F>
void for_each_white_space_piece(std::string_view s, F&& word) {
  for_each_piece(
      s, [](char32_t c) { return is_white_space(c); }, std::forward<F>(word));
}

}  // namespace vesko::store
