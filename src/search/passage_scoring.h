// How well each candidate passage answers the question: BM25 over the candidates themselves,
// with close spellings standing in for question words no candidate holds, a bonus where the
// note's title matches, and a share of a neighbouring turn's score. Questions about to-dos
// get the to-dos of the whole period instead, above everything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "search/passages.h"
#include "store/history.h"

namespace vesko::search {

inline constexpr double kExactWeight = 1.0;
inline constexpr double kVariantWeight = 0.7;
inline constexpr double kVariantSimilarity = 0.93;
inline constexpr std::size_t kVariantMinChars = 4;
inline constexpr double kTitleBonus = 1.0;
inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.4;
inline constexpr double kBoostFromPrevious = 0.4;
inline constexpr double kBoostFromNext = 0.15;
inline constexpr std::size_t kMaxTodoNotes = 8;

// The vocabulary words that stand for one question term, with their weights.
using TermWeights = std::unordered_map<std::string, double>;

// For each question word, in order: its stem when some candidate holds it, else the close
// spellings of a stem of four characters or more (same first letter, Jaro-Winkler >= 0.93).
std::vector<TermWeights> term_weights(const Candidates& candidates,
                                      const std::vector<std::string>& question_words);

// Whether the note's title counts for a candidate, from how many of its `terms` match a
// question term: two of them, or all of them.
bool title_counts(std::size_t matched, std::size_t terms);

// Sets every candidate's score for the question words (what retrieval searched with).
void score_candidates(Candidates& candidates, const std::vector<std::string>& question_words);

// Each transcript turn gains 0.4 of the score of the turn before it in its note and 0.15 of
// the one after it, both read from the scores as they were before any boost.
void boost_neighbours(std::vector<ScoredPassage>& candidates);

bool is_todo_question(std::string_view question);

// Replaces the candidates of kind to-do by one passage per note of `rows` (the period's
// to-dos, newest note first; at most 8 notes, open to-dos before done ones), each scored
// above every other candidate.
void answer_todo_question(std::vector<ScoredPassage>& candidates, std::vector<TodoRow> rows);

// score_candidates, and for a to-do question answer_todo_question with the to-dos of the
// period read from the store; its failure is returned unchanged.
Status score_passages(Candidates& candidates, std::string_view question,
                      const std::vector<std::string>& question_words,
                      std::optional<std::int64_t> from_ms, std::optional<std::int64_t> to_ms,
                      store::History& h);

}  // namespace vesko::search
