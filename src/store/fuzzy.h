// The fuzzy pass of the dictation search: a query word matches a text word that begins with
// it, or, for words of four characters or more, one that is close by Jaro-Winkler similarity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::store {

// Jaro-Winkler similarity over Unicode scalar values, from 0 to 1.
double jaro_winkler(std::u32string_view a, std::u32string_view b);

// Whether the lower-cased text word `word` is a near match of the fuzzy word `q` (`wide` is
// `q` as scalar values): it begins with `q`, or `q` has four characters or more and the two
// are close by Jaro-Winkler.
bool near_word(std::string_view q, std::u32string_view wide, std::string_view word);

// A word as near_word compares it: its scalar values, and which of them it holds, each value
// standing for the bit of its remainder by 64. It is valid while the values are.
struct NearForm {
  std::u32string_view wide;
  std::uint64_t holds = 0;
};
NearForm near_form(std::u32string_view wide);

// near_word for words in their near forms, the same answer for every pair. Most words far from
// `q` are told apart from what they hold and their lengths, without working out their
// similarity.
bool near_word(std::string_view q, const NearForm& q_form, std::string_view word,
               const NearForm& word_form);

// The query's lower-cased words reduced to their letters and digits; empty ones dropped.
std::vector<std::string> fuzzy_words(const std::vector<std::string>& words);

// fuzzy_match over many texts: what each distinct text word gives against each fuzzy word is
// worked out once, since the same words come back in text after text.
class FuzzyMatcher {
 public:
  explicit FuzzyMatcher(std::vector<std::string> fuzzy_words);
  bool matches(std::string_view text);

 private:
  struct Word {
    std::string text;
    std::u32string wide;
    std::unordered_map<std::string, bool> seen;  // text word -> whether it matches
  };
  std::vector<Word> words_;
};

// Whether every fuzzy word matches at least one word of `text`.
bool fuzzy_match(std::string_view text, const std::vector<std::string>& fuzzy_words);

}  // namespace vesko::store
