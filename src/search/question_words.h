// The word-level rules shared by library search and by the passages picked for a question:
// how text becomes words, which English words carry no content, the light stemmer, how texts
// are clipped for sending, and the dates given with passages. All pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "store/words.h"

namespace vesko::search {

// The words and the stemmer are the store's, which keeps the stems of every note indexed.
using store::split_words;
using store::stem_word;
using store::word_spans;
using store::WordSpan;

// Whether the lower-case word is one of the English stop words.
bool is_stop_word(std::string_view word);

// The words of a question that carry its content, each once, in order of first appearance:
// no stop words, no single letters (single digits stay), and no first half of a contraction
// ("don" of don't).
std::vector<std::string> content_words(std::string_view question);

// A stem as the candidates of one question name it: its place in their TermTable.
using TermId = std::uint32_t;

// The stems of the candidates of one question, each distinct stem kept once: the vocabulary
// the question's words are looked up in. Each distinct word is stemmed once.
class TermTable {
 public:
  // From now on, a word gets a term only when it begins with the first character of one of
  // these (a question's search words): a stem is its word cut at the end, and a close variant
  // of a question term shares its first character, so no other word can ever weigh in a score.
  // Such a word still counts in its passage's length. An empty list keeps every word.
  void keep_words_like(const std::vector<std::string>& question_words);
  // Appends the stem of every word of `text` to `out`, repeats kept: the length counts. The
  // number of words left out (keep_words_like).
  std::size_t add_words(std::string_view text, std::vector<TermId>& out);
  // The content stems of a title, each once, in order.
  std::vector<TermId> title_terms(std::string_view title);

  std::optional<TermId> find(std::string_view stem) const;
  const std::string& stem(TermId id) const { return stems_[id]; }
  std::size_t size() const { return stems_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  TermId stem_of(std::string_view word);

  bool kept(std::string_view word) const;

  std::vector<std::string> stems_;
  std::vector<char32_t> firsts_;  // keep_words_like; empty: every word
  std::string word_;              // the word being read
  boost::unordered_flat_map<std::string, TermId, Hash, Equal> by_word_;
  boost::unordered_flat_map<std::string, TermId, Hash, Equal> by_stem_;
};

// The white space collapsed; past `limit` characters, cut back to the last space before the
// limit, trailing ",:;" dropped and "…" added (so one character more than the limit).
std::string clip_text(std::string_view text, std::size_t limit);

// At least six white-space-separated words.
bool has_many_words(std::string_view text);

// "Tue, Mar 4, 2025" in local time; empty for a moment no calendar date can hold.
std::string short_date(std::int64_t ms);
// "Tuesday, March 4, 2025", today in local time.
std::string today_text();

}  // namespace vesko::search
