// How library search weighs what the store found: the terms of one search, how many of them a
// text holds, the ranking by that count, the text of a note that is scored, and the quote shown
// under a note result. No store access here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/requests.h"
#include "records/rows.h"
#include "store/library.h"

namespace vesko::search {

inline constexpr std::size_t kQuoteBefore = 73;  // characters shown before the match
inline constexpr std::size_t kQuoteChars = 220;

struct QueryTerms {
  enum class Mode {
    words,  // lower-cased pieces of text, found anywhere, inside longer words too
    stems,  // stems of whole words
  };
  Mode mode = Mode::words;
  std::vector<std::string> list;  // may repeat; every entry counts on its own
};

// How many entries of the list the text holds (an entry counts once however often it occurs).
std::uint64_t count_matches(const QueryTerms& terms, std::string_view text);

// Everything of a note a search weighs, lower-cased, one part per line: title, tags, my notes,
// the summary's text, key points and section items, bookmark labels and the turns.
std::string note_text_fields(const Note& note);

// The line shown under a note result: the best-matching turn, else the first of its other
// texts that matches, else the first one that says anything. Never the title or the tags.
TranscriptLine best_note_hit(const Note& note, const QueryTerms& terms);
// The same for a note read without its transcript, from its transcript read on its own.
TranscriptLine best_note_hit(const Note& note, const std::vector<Segment>& segments,
                             const QueryTerms& terms);

// What a note's hit needs of its transcript: the first turn that holds the most terms, and the
// first turn that says anything.
struct TurnPicks {
  std::optional<TranscriptLine> best;  // the turn's speaker, start and whole text
  std::optional<std::string> first_said;
};

// best_note_hit from the picks of the note's turns.
TranscriptLine note_hit(const Note& note, TurnPicks turns, const QueryTerms& terms);

// About 220 characters of the text, white space collapsed, starting a little before the first
// match; "…" marks each end where text was left out.
std::string quote_around_match(std::string_view text, const QueryTerms& terms);

// The distinct speaker names of the turns, in order of first appearance: the list rows' rule.
using store::distinct_speakers;

}  // namespace vesko::search
