// The candidate passages of a question: every transcript turn, summary part, paragraph of the
// user's own notes, the bookmarks and the to-dos of each ranked note, and the chunks of each
// dictation found. Scoring and selection (passage_scoring.h, passage_selection.h) pick from
// them what is sent; only the picked passages leave the computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/requests.h"
#include "records/rows.h"
#include "search/question_words.h"

namespace vesko::search {

// Line text limits, in characters.
inline constexpr std::size_t kSummaryChars = 1400;
inline constexpr std::size_t kKeyPointChars = 300;
inline constexpr std::size_t kSectionItemChars = 300;
inline constexpr std::size_t kMyNotesChars = 1400;
inline constexpr std::size_t kBookmarkChars = 200;
inline constexpr std::size_t kTodoChars = 400;
inline constexpr std::size_t kDictationChunkChars = 1400;
// Items per passage for the lists that are grouped.
inline constexpr std::size_t kSectionItemsPerPassage = 8;
inline constexpr std::size_t kBookmarksPerPassage = 8;
inline constexpr std::size_t kTodosPerPassage = 8;

// Where a transcript-turn candidate sits: the note's position in the ranked notes and the
// turn's index in its full segment list (blank turns counted).
struct TurnPlace {
  std::size_t note = 0;
  std::size_t segment = 0;
  friend bool operator==(TurnPlace a, TurnPlace b) {
    return a.note == b.note && a.segment == b.segment;
  }
};

struct ScoredPassage {
  std::optional<TurnPlace> turn;
  // A turn's passage holds only its source, kind and time: when it is picked, its title, date,
  // speakers and lines are made from its note (passage_selection.h).
  AskPassage passage;
  std::vector<TermId> terms;  // the stems it is scored on, repeats counted
  // Its words that can't match the question (TermTable::keep_words_like): with `terms`, the
  // passage's length for scoring.
  std::size_t other_words = 0;
  std::optional<std::size_t> title;  // its note's entry in Candidates::titles
};

// The candidates of one question with the stems they are scored on.
struct Candidates {
  std::vector<ScoredPassage> items;
  TermTable terms;
  std::vector<std::vector<TermId>> titles;  // the content stems of each note's title
};

struct Retrieval {
  std::vector<AskPassage> passages;  // at most 20, ids "p1", "p2", ...
  std::uint64_t searched = 0;        // notes (and dictations when searched) of the period
};

// A transcript whose turns all sit at 0 came from a file without times: its lines carry none.
// A note without turns counts as timed.
bool has_times(const Note& note);

// "Send the deck (for Ana, due Friday, not done yet)", clipped to 400 characters.
std::string todo_passage_line(std::string_view task, const std::optional<std::string>& owner,
                              const std::optional<std::string>& due, bool done);

// Consecutive sentences (each ending after ".", "!", "?" or a line feed) gathered up to 1,400
// characters; a longer sentence is a chunk of its own, and a blank tail is dropped.
std::vector<std::string> dictation_chunks(std::string_view text);

// Every candidate of the notes (in their ranked order) and then of the dictations. The order
// made here breaks the last ties of the ranking. With the question's search words, only the
// words that can match one of them get a term (TermTable::keep_words_like); the scores are the
// same either way.
Candidates build_passages(const std::vector<Note>& notes,
                          const std::vector<HistoryEntry>& dictations,
                          const std::vector<std::string>& question_words = {});

}  // namespace vesko::search
