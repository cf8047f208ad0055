// The fixed ways the notes library is read: the filtered and searched list behind the library
// page, the ranked read that picks notes for a question, the tag lists and the facts behind
// the suggested questions. All of them only read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/history.h"

namespace vesko::store {

inline constexpr std::int64_t kMaxListedNotes = 2000;

// The term as one full-text string: quotes doubled and the whole wrapped in quotes, so no word
// can act as a query operator or break the query's syntax.
std::string quote_term(std::string_view term);

// The terms as one full-text query, each quoted, joined by `joiner` (" AND " or " OR ").
std::string match_terms(const std::vector<std::string>& terms, std::string_view joiner);

// The LIKE pattern of a text holding the word anywhere, escaped for ESCAPE '\'.
std::string like_pattern(std::string_view word);

// One quoted phrase per run of three characters of the word, from its start.
std::vector<std::string> trigram_terms(std::string_view word);

// Notes made in [fromMs, toMs), with the tag when one is given, holding all (or, with `any`,
// some) of the words; newest first, at most 2000. Words of three characters or more are found
// through the trigram index, shorter ones by a scan of the note's fields.
Result<std::vector<Note>> list_notes(History& h, const NotesQuery& q);
// The rows of list_notes' order as lists show them; only the first `limit` (never more than
// 2000), so a page can draw its first screenful before the rest is read.
Result<std::vector<NoteListItem>> list_note_items(History& h, const NotesQuery& q,
                                                  std::uint64_t limit = kMaxListedNotes);

// A note as lists and searches show it, read without its transcript: `note` has every field
// but its segments (and its to-dos and voices), with the transcript's digest beside it.
struct NoteHead {
  Note note;
  std::vector<std::string> speakers;  // each speaker once, in order of first appearance
  std::string lead;                   // note_snippet of the transcript alone
};

// The notes of list_notes' order from `offset` on, at most `limit`, read without their
// transcripts.
Result<std::vector<NoteHead>> list_note_heads(History& h, const NotesQuery& q, std::uint64_t offset,
                                              std::uint64_t limit);

// The first `limit` notes of list_notes' order, read without their transcripts, and how many
// notes the query matches in all, from one run of the query.
struct NotePage {
  std::vector<NoteHead> notes;
  std::uint64_t total = 0;
  std::vector<std::int64_t> ids;  // of every note the query matches, newest first
};
Result<NotePage> first_note_heads(History& h, const NotesQuery& q, std::uint64_t limit);

// The heads of the notes with these ids that are still there, in the order of `ids`.
Result<std::vector<NoteHead>> note_heads(History& h, const std::vector<std::int64_t>& ids);

// Calls `each` with the id and the transcript (read_transcript) of each of the given notes that
// is still there, in no particular order. The turns live only for the call.
Status for_each_transcript(
    History& h, const std::vector<std::int64_t>& ids,
    const std::function<void(std::int64_t, const std::vector<Segment>&)>& each);

// Notes made in [start, end) holding whole words of which at least one stem is among `stems`,
// scored by how many entries of `stems` they hold (an entry given twice counts twice): the
// first `limit` by score and then newest first, and how many notes scored at all.
struct StemRanking {
  std::vector<NoteHead> notes;
  std::vector<std::uint64_t> scores;
  std::uint64_t total = 0;
};
Result<StemRanking> rank_notes_by_stems(History& h, const std::vector<std::string>& stems,
                                        std::optional<std::int64_t> start_ms,
                                        std::optional<std::int64_t> end_ms, std::uint64_t limit);

// How many notes the query matches, every one of them: the lists stop at 2000, a count shown
// as the number of matches must not.
Result<std::uint64_t> count_notes(History& h, const NotesQuery& q);

// Best matches first, at most `limit`, with their to-dos. A long word no note holds brings in
// the notes that share the most three-letter pieces with it, after the exact matches.
Result<std::vector<Note>> rank_notes(History& h, const std::vector<std::string>& words,
                                     std::optional<std::int64_t> start_ms,
                                     std::optional<std::int64_t> end_ms, std::uint64_t limit);

// Every tag once, in byte order.
Result<std::vector<std::string>> note_tags(History& h);
// Every tag with the number of notes carrying it, in byte order.
Result<std::vector<std::pair<std::string, std::int64_t>>> note_tag_counts(History& h);

struct SuggestionSeeds {
  std::optional<std::string> latest_title;
  // A speaker with a name of their own, and the title of the note they spoke in.
  std::optional<std::pair<std::string, std::string>> speaker_note;
  bool has_todos = false;
};

Result<SuggestionSeeds> ask_suggestion_data(History& h);

}  // namespace vesko::store
