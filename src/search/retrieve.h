// The local step of a question: the passages of the user's notes and dictations that are sent
// with it. Reads the store, builds, scores and selects; keeps nothing between questions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "search/passages.h"
#include "store/history.h"

namespace vesko::search {

inline constexpr std::uint64_t kRankedNotes = 40;
inline constexpr std::size_t kMaxDictations = 300;

// The words a question searches with: its content words, or, when it has none, all of its
// distinct words.
std::vector<std::string> question_search_words(std::string_view question);

// The dictations holding any of the words, then those holding all of them, each once, at most
// 300.
std::vector<HistoryEntry> merge_dictations(std::vector<HistoryEntry> any_word,
                                           std::vector<HistoryEntry> every_word);

// `question` is trimmed and not empty; [from, to) is the period asked about. Runs on the
// blocking pool. Any store failure ends it with the store's text; nothing partial is returned.
Result<Retrieval> retrieve_passages(store::History& h, std::string_view question,
                                    std::optional<std::int64_t> from_ms,
                                    std::optional<std::int64_t> to_ms, bool with_dictations);

}  // namespace vesko::search
