// What is sent with a question: the best-scoring candidates, each transcript turn widened to a
// short stretch of the conversation around it, under per-note, per-dictation and total size
// limits, numbered "p1", "p2", ... so the answer can cite them.
#pragma once

#include <cstddef>
#include <vector>

#include "records/requests.h"
#include "records/rows.h"
#include "search/passages.h"

namespace vesko::search {

inline constexpr std::size_t kMaxPassages = 20;
inline constexpr std::size_t kMaxPassagesPerNote = 8;
inline constexpr std::size_t kMaxDictationPassages = 8;
inline constexpr std::size_t kWindowTurnsBefore = 4;
inline constexpr std::size_t kWindowTurnsAfter = 4;
inline constexpr std::size_t kMaxLinesPerPassage = 8;
inline constexpr std::size_t kMaxPassageChars = 2400;
inline constexpr std::size_t kMaxQuestionChars = 24000;
inline constexpr std::size_t kTitleChars = 190;
inline constexpr std::size_t kSpeakerChars = 90;
inline constexpr std::size_t kLineChars = 1400;
inline constexpr std::size_t kContextTurnChars = 350;
inline constexpr std::size_t kMatchedTurnChars = 900;

// `notes` are the ranked notes the candidates were built from; the windows read their turns.
std::vector<AskPassage> select_passages(const std::vector<ScoredPassage>& candidates,
                                        const std::vector<Note>& notes);

}  // namespace vesko::search
