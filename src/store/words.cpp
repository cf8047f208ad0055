// Word splitting over UTF-8 text.
#include "store/words.h"

#include <algorithm>

#include "base/text.h"

namespace vesko::store {

// Cuts text into words, folds their case, stems them and ranks scores. This test decides what
// belongs to a word for the splitting, filtering and span functions alike, so a change here moves
// word boundaries in all of them. The functions share no state, and those returning views point
// into the caller's text, which must outlive them.
bool is_alnum(char32_t c) {
  // Searches classify every character of whole transcripts: ASCII, nearly all of it, is
  // answered here without asking ICU.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  auto g = general_category(c);
  return g == GeneralCategory::DecimalNumber || g == GeneralCategory::LetterNumber ||
         g == GeneralCategory::OtherNumber;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  return split_pieces(s, [](char32_t c) { return is_white_space(c); });
}

// A malformed byte counts as content, so only empty or wholly white text gives false.
bool has_non_space(std::string_view s) {
  for (Utf8Iter it(s); !it.done(); it.next())
    if (!it.valid() || !is_white_space(it.code_point())) return true;
  return false;
}

std::vector<std::string_view> split_alnum(std::string_view s) {
  return split_pieces(s, [](char32_t c) { return !is_alnum(c); });
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string lower(std::string_view s) {
  // ASCII text lower-cases letter by letter under the full mapping too.
  if (is_ascii(s)) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  // Text the full mapping refuses is decoded lossily and tried again; a second failure gives an
  // empty string.
  if (auto l = to_lower_full(s)) return std::move(*l);
  return to_lower_full(decode_utf8_lossy(s)).value_or(std::string());
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (Utf8Iter it(s); !it.done(); it.next()) out.push_back(it.code_point());
  return out;
}

std::string keep_alnum(std::string_view s) {
  std::string out;
  for (Utf8Iter it(s); !it.done(); it.next())
    if (it.valid() && is_alnum(it.code_point())) out.append(s.substr(it.offset(), it.length()));
  return out;
}

namespace {

// Lower-cases one character with the full mapping, so "İ" gives two characters.
void append_lower(std::string& out, std::string_view ch, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  if (auto l = to_lower_full(ch)) {
    out += *l;
  } else {
    append_utf8(out, lower_code_point(c));
  }
}

}  // namespace

// Offsets are bytes in the original text, while words are lower-cased and may differ in length
// from their source. "Hi, Bob" gives "hi" at 0 and "bob" at 4. Malformed bytes end a word.
std::vector<WordSpan> word_spans(std::string_view text) {
  std::vector<WordSpan> out;
  WordSpan span;
  for (Utf8Iter it(text); !it.done(); it.next()) {
    const char32_t c = it.code_point();
    if (it.valid() && store::is_alnum(c)) {
      if (span.word.empty()) span.offset = it.offset();
      append_lower(span.word, text.substr(it.offset(), it.length()), c);
    } else if (!span.word.empty()) {
      out.push_back(std::move(span));
      span = WordSpan{};
    }
  }
  // A word that runs to the end of the text meets no separator to close it.
  if (!span.word.empty()) out.push_back(std::move(span));
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& span : word_spans(text)) out.push_back(std::move(span.word));
  return out;
}

// Expects lower-case input, as the suffixes are compared exactly. "meetings" loses its "s", then
// "ing", leaving "meet"; "class" stays whole.
std::string stem_word(std::string_view word) {
  std::string s(word);
  if (count_code_points(s) >= 4 && s.ends_with("s") && !s.ends_with("ss")) s.pop_back();
  // Counted again after the "s" is gone: "needs" becomes "need", now four characters and too short
  // to lose "ed".
  const std::size_t n = count_code_points(s);
  if (n > 5 && s.ends_with("ing")) {
    s.resize(s.size() - 3);
  } else if (n >= 5 && s.ends_with("ed")) {
    s.resize(s.size() - 2);
  }
  return s;
}

// Returns indices, highest score first, with ties in index order: scores 2, 5, 2, 0 with minimum 1
// give 1, 0, 2.
std::vector<std::size_t> rank_by_score(const std::vector<std::uint64_t>& scores,
                                       std::uint64_t minimum) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] >= minimum) out.push_back(i);
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  return out;
}

}  // namespace vesko::store
