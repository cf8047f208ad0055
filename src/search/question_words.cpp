/*
 * Turns text into lower-case words and stems, and gives the stems of one question's passages small
 * numbers. A question goes through content_words, while passage texts and titles go through a
 * TermTable, whose ids are places in its own stems_ and mean nothing in another table.
 * keep_words_like has to run before add_words for its filter to apply to that text. The remaining
 * functions clip text by characters and write dates in English.
 */
#include "search/question_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <unordered_set>

#include "base/local_time.h"
#include "base/text.h"
#include "store/words.h"

namespace vesko::search {

namespace {

// Besides whole words, the list holds the pieces a contraction leaves when split at its
// apostrophe, such as "ll", "ve" and "couldn". The size has to follow the list: a word removed
// without lowering it leaves an empty entry at the end, which fails the order check below.
constexpr std::array<std::string_view, 158> kStopWords{
    "a",          "about",   "actually", "after",     "again",  "ain",      "all",       "also",
    "am",         "an",      "and",      "any",       "anyone", "anything", "are",       "aren",
    "around",     "as",      "at",       "be",        "been",   "before",   "being",     "bit",
    "but",        "by",      "can",      "could",     "couldn", "did",      "didn",      "do",
    "does",       "doesn",   "doing",    "don",       "done",   "dont",     "ever",      "everyone",
    "everything", "exactly", "for",      "from",      "get",    "gonna",    "got",       "had",
    "hadn",       "has",     "hasn",     "have",      "haven",  "he",       "her",       "here",
    "hers",       "him",     "his",      "how",       "i",      "if",       "in",        "into",
    "is",         "isn",     "it",       "its",       "just",   "kind",     "know",      "let",
    "little",     "ll",      "lot",      "maybe",     "me",     "mention",  "mentioned", "mightn",
    "more",       "most",    "much",     "mustn",     "my",     "needn",    "of",        "on",
    "or",         "other",   "our",      "ours",      "out",    "over",     "please",    "re",
    "really",     "said",    "say",      "says",      "shan",   "she",      "should",    "shouldn",
    "so",         "some",    "someone",  "something", "sort",   "still",    "stuff",     "talked",
    "tell",       "than",    "that",     "the",       "their",  "theirs",   "them",      "then",
    "there",      "these",   "they",     "thing",     "things", "think",    "this",      "those",
    "thought",    "to",      "told",     "up",        "us",     "ve",       "very",      "wanna",
    "was",        "wasn",    "we",       "were",      "weren",  "what",     "when",      "where",
    "whether",    "which",   "who",      "whom",      "whose",  "why",      "will",      "with",
    "would",      "wouldn",  "yet",      "you",       "your",   "yours",
};
// The lookup is a binary search, so a word added out of order would silently stop matching.
static_assert(std::is_sorted(kStopWords.begin(), kStopWords.end()));

// The day lists start at Sunday and the month lists at January because date_text indexes them with
// tm_wday and tm_mon, which count from 0 there.
constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

// The names are spelled out here rather than taken from strftime: the window application runs
// under the user's locale, and the service is always given English dates.
template <class Days, class Months>
std::string date_text(std::int64_t ms, const Days& days, const Months& months) {
  auto tm = local_tm(ms);
  if (!tm) return "";
  // tm_year counts from 1900, so 125 gives 2025; it is widened before the addition so that a
  // far-off year can't overflow an int.
  return fmt::format("{}, {} {}, {}", days[static_cast<std::size_t>(tm->tm_wday)],
                     months[static_cast<std::size_t>(tm->tm_mon)], tm->tm_mday,
                     static_cast<long long>(tm->tm_year) + 1900);
}

}  // namespace

// The comparison is by bytes, so a word with a capital is not found.
bool is_stop_word(std::string_view word) {
  return std::binary_search(kStopWords.begin(), kStopWords.end(), word);
}

// "Why don't we ship on 4 May?" splits into why, don, t, we, ship, on, 4, may and leaves ship, 4,
// may.
std::vector<std::string> content_words(std::string_view question) {
  auto words = split_words(question);
  std::vector<std::string> out;
  std::unordered_set<std::string_view> kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Counted in characters, not bytes, so a lone "é" (two bytes) is dropped just as "e" is.
    if (count_code_points(w) == 1 && !(w[0] >= '0' && w[0] <= '9')) continue;
    if (is_stop_word(w)) continue;
    // The stop list doesn't cover each contraction: without this test the "won" of "won't" would
    // be searched for.
    if (i + 1 < words.size() && words[i + 1] == "t") continue;
    // The set holds views into `words`, which doesn't change while the loop runs; views into `out`
    // would dangle when it grows.
    if (!kept.insert(w).second) continue;
    out.push_back(w);
  }
  return out;
}

// Words that share a stem share an id. by_word_ remembers the answer for each spelling, so the
// stemmer runs only the first time a word is met.
TermId TermTable::stem_of(std::string_view word) {
  if (auto it = by_word_.find(word); it != by_word_.end()) return it->second;
  std::string stem = stem_word(word);
  // The new id is the size before the push, so the first stem is 0 and each id is its stem's
  // index. try_emplace copies the stem here, which leaves the string whole for the move into
  // stems_.
  auto [at, added] = by_stem_.try_emplace(stem, static_cast<TermId>(stems_.size()));
  if (added) stems_.push_back(std::move(stem));
  by_word_.emplace(std::string(word), at->second);
  return at->second;
}

// Replaces the earlier filter. The words ship, send and 4 leave two first characters, "s" and "4".
void TermTable::keep_words_like(const std::vector<std::string>& question_words) {
  firsts_.clear();
  for (const auto& w : question_words) {
    if (w.empty()) continue;
    // A whole character is decoded because different letters can share a first byte, as "é" and
    // "è" do in UTF-8.
    const char32_t first = decode_one(w).code_point;
    if (std::find(firsts_.begin(), firsts_.end(), first) == firsts_.end()) firsts_.push_back(first);
  }
}

bool TermTable::kept(std::string_view word) const {
  if (firsts_.empty()) return true;
  if (word.empty()) return false;
  const char32_t first = decode_one(word).code_point;
  return std::find(firsts_.begin(), firsts_.end(), first) != firsts_.end();
}

// With the filter on "s", "Ship the Sales deck" appends the ids of two words and returns 2. Ids
// appended plus the number returned is the text's full word count, whatever the filter.
std::size_t TermTable::add_words(std::string_view text, std::vector<TermId>& out) {
  std::size_t left_out = 0;
  // An ASCII character that is not a letter or a digit always ends a word, and no UTF-8
  // sequence holds an ASCII byte: the pieces between such characters are read on their own.
  // An ASCII piece is one word, lower-cased here; any other is split as split_words does.
  auto separates = [](unsigned char c) {
    return c < 0x80 &&
           !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  };
  for (std::size_t i = 0; i < text.size();) {
    if (separates(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool ascii = true;
    bool upper = false;
    for (; i < text.size() && !separates(static_cast<unsigned char>(text[i])); ++i) {
      const char c = text[i];
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      upper = upper || (c >= 'A' && c <= 'Z');
    }
    // Never empty, since the scan began on a character that doesn't separate; piece.front() below
    // relies on that.
    const std::string_view piece = text.substr(start, i - start);
    if (!ascii) {
      for (const auto& w : split_words(piece)) {
        if (kept(w))
          out.push_back(stem_of(w));
        else
          ++left_out;
      }
      continue;
    }
    if (!firsts_.empty()) {
      // The question's words are lower case, and an ASCII word begins with an ASCII letter.
      char first = piece.front();
      // Only the first letter is lowered for this test, so a word that is left out costs no copy
      // and no lookup.
      if (first >= 'A' && first <= 'Z') first = static_cast<char>(first + ('a' - 'A'));
      if (std::find(firsts_.begin(), firsts_.end(), static_cast<char32_t>(first)) ==
          firsts_.end()) {
        ++left_out;
        continue;
      }
    }
    // Without capitals the piece is already in the form the maps hold and is looked up as a view
    // into `text`.
    if (!upper) {
      out.push_back(stem_of(piece));
    } else {
      // word_ is a member so that its buffer is reused from one word to the next.
      word_.assign(piece);
      for (char& c : word_)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      out.push_back(stem_of(word_));
    }
  }
  return left_out;
}

// The first-character filter is not applied here, so a title's stems get ids even when no question
// word begins like them. Repeats are found by id: two words with one stem count once.
std::vector<TermId> TermTable::title_terms(std::string_view title) {
  std::vector<TermId> out;
  for (const auto& w : split_words(title)) {
    if (is_stop_word(w)) continue;
    const TermId id = stem_of(w);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Takes a finished stem, not a word, and adds nothing to the table.
std::optional<TermId> TermTable::find(std::string_view stem) const {
  auto it = by_stem_.find(stem);
  if (it == by_stem_.end()) return std::nullopt;
  return it->second;
}

// With limit 10, "Budget, then hiring" is cut to "Budget, th", goes back to "Budget,", loses the
// comma and becomes "Budget…".
std::string clip_text(std::string_view text, std::size_t limit) {
  std::string collapsed;
  for (auto piece : store::split_white_space(text)) {
    if (!collapsed.empty()) collapsed.push_back(' ');
    collapsed += piece;
  }
  // Find the byte where character `limit` starts; the text fits when there is none.
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  // Stepping by characters keeps the cut from splitting a UTF-8 sequence. A text of exactly
  // `limit` characters ends the loop with no cut and is returned whole.
  for (Utf8Iter it(collapsed); !it.done(); it.next()) {
    if (chars == limit) {
      cut = it.offset();
      break;
    }
    ++chars;
  }
  if (cut == std::string::npos) return collapsed;
  std::string out = collapsed.substr(0, cut);
  // The last word goes even when the cut fell exactly at its end. A text with no space before the
  // limit is cut inside its word.
  if (auto space = out.rfind(' '); space != std::string::npos) out.resize(space);
  while (!out.empty() && (out.back() == ',' || out.back() == ':' || out.back() == ';'))
    out.pop_back();
  out += "…";
  return out;
}

bool has_many_words(std::string_view text) {
  return store::split_white_space(text).size() >= 6;
}

std::string short_date(std::int64_t ms) {
  return date_text(ms, kShortDays, kShortMonths);
}

std::string today_text() {
  return date_text(now_ms(), kDays, kMonths);
}

}  // namespace vesko::search
