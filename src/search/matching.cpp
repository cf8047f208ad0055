#include "search/matching.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "records/summary.h"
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
    // A stem is the start of each word it stems, and in ASCII text a word is its letters
    // folded: a text holding none of the stems as a piece of text holds none of them.
    if (store::is_ascii(text)) {
      const std::string low = store::lower(text);
      bool any = false;
      for (const auto& t : terms.list) any = any || low.find(t) != std::string::npos;
      if (!any) return 0;
    }
    std::vector<bool> held(terms.list.size());
    for (const auto& w : split_words(text)) {
      const std::string stem = stem_word(w);
      for (std::size_t j = 0; j < held.size(); ++j)
        if (!held[j] && terms.list[j] == stem) held[j] = true;
    }
    return static_cast<std::uint64_t>(std::count(held.begin(), held.end(), true));
  }
  const std::string low = store::lower(text);
  for (const auto& t : terms.list)
    if (low.find(t) != std::string::npos) ++n;
  return n;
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

namespace {

// Offers the turns one by one, in order.
class TurnPicker {
 public:
  explicit TurnPicker(const QueryTerms& terms) : terms_(terms) {}

  void offer(const std::optional<std::string_view>& speaker, double start, std::string_view text) {
    if (!picks_.first_said && !blank(text)) picks_.first_said.emplace(text);
    const std::uint64_t score = count_matches(terms_, text);
    if (score <= best_score_) return;
    best_score_ = score;
    picks_.best = TranscriptLine{speaker ? std::optional<std::string>(*speaker) : std::nullopt,
                                 start, std::string(text)};
  }
  TurnPicks take() { return std::move(picks_); }

 private:
  const QueryTerms& terms_;
  std::uint64_t best_score_ = 0;
  TurnPicks picks_;
};

TurnPicks pick_turns(const std::vector<Segment>& segments, const QueryTerms& terms) {
  TurnPicker picker(terms);
  for (const auto& s : segments) {
    std::optional<std::string_view> speaker;
    if (s.speaker) speaker = *s.speaker;
    picker.offer(speaker, s.start, s.text);
  }
  return picker.take();
}

}  // namespace

TranscriptLine note_hit(const Note& note, TurnPicks turns, const QueryTerms& terms) {
  if (turns.best) {
    turns.best->text = quote_around_match(turns.best->text, terms);
    return std::move(*turns.best);
  }
  const auto others = other_texts(note);
  for (auto text : others)
    if (count_matches(terms, text) > 0)
      return TranscriptLine{{}, {}, quote_around_match(text, terms)};
  const QueryTerms from_start{terms.mode, {}};
  for (auto text : others)
    if (!blank(text)) return TranscriptLine{{}, {}, quote_around_match(text, from_start)};
  if (turns.first_said)
    return TranscriptLine{{}, {}, quote_around_match(*turns.first_said, from_start)};
  return TranscriptLine{};
}

TranscriptLine best_note_hit(const Note& note, const QueryTerms& terms) {
  return note_hit(note, pick_turns(note.segments, terms), terms);
}

TranscriptLine best_note_hit(const Note& note, const std::vector<Segment>& segments,
                             const QueryTerms& terms) {
  return note_hit(note, pick_turns(segments, terms), terms);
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
