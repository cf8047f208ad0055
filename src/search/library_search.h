// The library search behind the main window's search box and the tools server's search_notes:
// notes, dictations and to-dos found by words, or by the stems of a question and ranked by how
// many of them each holds. Everything stays on this computer.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/stop.h"
#include "records/args.h"
#include "records/requests.h"
#include "search/matching.h"
#include "store/history.h"

namespace vesko::search {

inline constexpr std::size_t kMaxResults = 50;    // of each kind, in the reply
inline constexpr std::size_t kMaxLooseWords = 5;  // more words read as a question

// The terms of a search: the lower-cased words, or the stems of the content words when `loose`
// is set or the text has more than five words.
QueryTerms query_terms(const SearchArgs& args);

// Runs on the blocking pool. Dictations are searched only with `with_dictations` (the history
// setting). A store failure is returned with the store's text.
Result<SearchResults> search_library(store::History& h, const SearchArgs& args,
                                     bool with_dictations);

// search_library that stops soon after `stop` is stopped, failing with kSearchStopped: the search
// box's newer query has taken its place.
inline constexpr const char* kSearchStopped = "A newer search took this one's place.";
Result<SearchResults> search_library_until(store::History& h, const SearchArgs& args,
                                           bool with_dictations, const StopToken& stop);

// The created_ms of the notes in [from, to), then, with the history setting, of the dictations;
// the calendar of the search page marks the days that hold any.
Result<std::vector<std::int64_t>> search_days(store::History& h, std::int64_t from_ms,
                                              std::int64_t to_ms, bool with_dictations);

}  // namespace vesko::search
