// The word search's one pass over the notes: the full-text index finds every note of the period
// holding all the words, in the order the search shows them, with where the words stand in each,
// and the notes themselves are read only for the rows that are shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/history.h"

namespace vesko::store {

// Whether the full-text index alone finds the notes holding these words: there is at least one,
// and each has three characters or more.
bool indexed_words(const std::vector<std::string>& words);

struct WordMatch {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::string title;
};

// The notes made in [from_ms, to_ms) holding every one of `words` (indexed_words), from one
// pass of the full-text index: newest first, then the higher id first.
Result<std::vector<WordMatch>> match_note_words(History& h, const std::vector<std::string>& words,
                                                std::int64_t from_ms, std::int64_t to_ms);

// What a search row shows of a note besides its hit.
struct NoteBrief {
  std::int64_t id = 0;
  double seconds = 0;
  std::vector<std::string> speakers;
};

// The briefs of the notes with these ids, in their order; a note gone since fails the read with
// "A note changed while it was read.".
Result<std::vector<NoteBrief>> note_briefs(History& h, const std::vector<std::int64_t>& ids);

}  // namespace vesko::store
