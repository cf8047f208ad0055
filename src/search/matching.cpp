#include "search/matching.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/text.h"
#include "search/question_words.h"
#include "store/library.h"
#include "store/words.h"

namespace vesko::search {

namespace {

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (auto piece : store::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

// Byte offset of the first word whose stem is a term.
std::optional<std::size_t> first_stem_match(std::string_view text,
                                            const std::vector<std::string>& terms) {
  for (const auto& span : word_spans(text))
    if (std::find(terms.begin(), terms.end(), stem_word(span.word)) != terms.end())
      return span.offset;
  return std::nullopt;
}

// Byte offset of the earliest place where any term starts, comparing each character by its
// lower-case form. A character that lower-cases to several characters is matched by all of
// them, and a match starting inside them anchors at that character.
std::optional<std::size_t> find_term(std::string_view text, const std::vector<std::string>& terms) {
  std::string low;
  std::vector<std::size_t> origin;  // for each byte of `low`, the offset of its character
  for (Utf8Iter it(text); !it.done(); it.next()) {
    const char32_t c = it.code_point();
    if (c < 0x80) {
      low.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      origin.push_back(it.offset());
      continue;
    }
    std::string ch = store::lower(text.substr(it.offset(), it.length()));
    low += ch;
    origin.insert(origin.end(), ch.size(), it.offset());
  }
  std::optional<std::size_t> best;
  for (const auto& term : terms) {
    if (term.empty()) continue;
    auto at = low.find(term);
    if (at == std::string::npos) continue;
    if (!best || origin[at] < *best) best = origin[at];
  }
  return best;
}

char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the ASCII text, lower-cased, holds the lower-case term.
bool contains_folded(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  if (term.size() > text.size()) return false;
  const char first = term.front();
  for (std::size_t i = 0; i + term.size() <= text.size(); ++i) {
    if (fold_ascii(text[i]) != first) continue;
    std::size_t k = 1;
    while (k < term.size() && fold_ascii(text[i + k]) == term[k]) ++k;
    if (k == term.size()) return true;
  }
  return false;
}

bool blank(std::string_view s) {
  return trim_white_space(s).empty();
}

// The note's texts that may give its hit when no turn matches, in the order they are tried.
std::vector<std::string_view> other_texts(const Note& note) {
  std::vector<std::string_view> out;
  if (note.summary) {
    out.push_back(note.summary->summary);
    for (const auto& k : note.summary->key_points) out.push_back(k);
    for (const auto& section : note.summary->sections)
      for (const auto& item : section.items) out.push_back(item.text);
  }
  out.push_back(note.my_notes);
  for (const auto& b : note.bookmarks) out.push_back(b.label);
  return out;
}

}  // namespace

std::uint64_t count_matches(const QueryTerms& terms, std::string_view text) {
  std::uint64_t n = 0;
  if (terms.mode == QueryTerms::Mode::stems) {
    std::unordered_set<std::string> stems;
    for (const auto& w : split_words(text)) stems.insert(stem_word(w));
    for (const auto& t : terms.list) n += stems.count(t);
    return n;
  }
  if (store::is_ascii(text)) {
    // Lower-casing ASCII keeps every byte in its place: each term is looked for as it stands,
    // the text's letters folded while comparing, with no lower-cased copy made.
    for (const auto& t : terms.list)
      if (contains_folded(text, t)) ++n;
    return n;
  }
  const std::string low = store::lower(text);
  for (const auto& t : terms.list)
    if (low.find(t) != std::string::npos) ++n;
  return n;
}

std::vector<std::size_t> rank_by_score(const std::vector<std::uint64_t>& scores,
                                       std::uint64_t minimum) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] >= minimum) out.push_back(i);
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  return out;
}

std::string note_text_fields(const Note& note) {
  std::string out;
  bool first = true;
  store::for_each_question_text(note, [&](std::string_view text) {
    if (!first) out.push_back('\n');
    first = false;
    out += text;
  });
  return store::lower(out);
}

TranscriptLine best_note_hit(const Note& note, const QueryTerms& terms) {
  const Segment* best = nullptr;
  std::uint64_t best_score = 0;
  for (const auto& s : note.segments) {
    std::uint64_t score = count_matches(terms, s.text);
    if (score > best_score) {
      best = &s;
      best_score = score;
    }
  }
  if (best)
    return TranscriptLine{best->speaker, best->start, quote_around_match(best->text, terms)};

  const auto others = other_texts(note);
  for (auto text : others)
    if (count_matches(terms, text) > 0)
      return TranscriptLine{{}, {}, quote_around_match(text, terms)};
  const QueryTerms from_start{terms.mode, {}};
  for (auto text : others)
    if (!blank(text)) return TranscriptLine{{}, {}, quote_around_match(text, from_start)};
  for (const auto& s : note.segments)
    if (!blank(s.text)) return TranscriptLine{{}, {}, quote_around_match(s.text, from_start)};
  return TranscriptLine{};
}

std::string quote_around_match(std::string_view text, const QueryTerms& terms) {
  const std::string collapsed = collapse_white_space(text);
  std::size_t anchor = 0;
  if (!terms.list.empty()) {
    auto found = terms.mode == QueryTerms::Mode::stems ? first_stem_match(collapsed, terms.list)
                                                       : find_term(collapsed, terms.list);
    anchor = found.value_or(0);
  }
  const std::size_t before = count_code_points(std::string_view(collapsed).substr(0, anchor));
  const std::size_t first = before > kQuoteBefore ? before - kQuoteBefore : 0;
  const std::size_t last = first + kQuoteChars;  // one past the window

  std::size_t start_byte = collapsed.size(), end_byte = collapsed.size();
  std::size_t i = 0;
  for (Utf8Iter it(collapsed); !it.done(); it.next(), ++i) {
    if (i == first) start_byte = it.offset();
    if (i == last) {
      end_byte = it.offset();
      break;
    }
  }
  std::string out;
  if (before > kQuoteBefore) out += "…";
  out += collapsed.substr(start_byte, end_byte - start_byte);
  if (end_byte < collapsed.size()) out += "…";
  return out;
}

}  // namespace vesko::search
