// The word-level rules shared by library search and by the passages picked for a question:
// how text becomes words, which English words carry no content, the light stemmer, how texts
// are clipped for sending, and the dates given with passages. All pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct TextTerms {
  std::vector<std::string> terms;        // every word stemmed, repeats kept: the length counts
  std::vector<std::string> title_terms;  // content stems of the title, each once
};
TextTerms text_terms(const std::optional<std::string>& speaker,
                     const std::vector<std::string_view>& texts, std::string_view title);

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
