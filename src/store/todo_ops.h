// To-do operations: the user's own to-dos added and removed, any to-do ticked or unticked, and
// the flat list of to-dos over the whole library with its word and date filters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/history.h"
#include "store/word_search.h"

namespace vesko::store {

inline constexpr std::size_t kMaxTaskChars = 500;
inline constexpr std::string_view kTodoChanged = "That to-do changed. Reloading.";

// Deletes own to-do `todo_id` when it belongs to the note; the note with its to-dos read again.
Result<std::optional<Note>> remove_todo(History& h, std::int64_t note_id, std::int64_t todo_id);

// Ticks (done) or unticks the to-do the note lists under `source` and `key`; one the note no
// longer lists fails with "That to-do changed. Reloading.".
Result<std::optional<Note>> set_todo_done(History& h, std::int64_t note_id, Source source,
                                          std::string_view key, bool done, std::int64_t done_ms);

// The task with its white space collapsed, at most 500 characters; nothing when that is empty.
Result<std::optional<Note>> add_todo(History& h, std::int64_t note_id, std::string_view task,
                                     std::int64_t created_ms);

// Every to-do (done and open) of the notes made in [fromMs, toMs) whose task, owner, due text
// or note title holds all (or, with `any`, some) of the words; newest note first.
Result<std::vector<TodoRow>> list_todos(History& h, const TodoQuery& q);
// The same for words that must all be found (`any` is not read), given `holders`: every note of
// the period whose searchable text holds all the words, as the notes search found them. A
// to-do's texts are part of its note's, so only those notes and the ones with an own to-do
// holding one of the words are read.
Result<std::vector<TodoRow>> list_todos_of(History& h, const TodoQuery& q,
                                           const std::vector<std::int64_t>& holders);

// The to-dos list_todos_of gives for `words` (each of three characters or more, lower-cased),
// from the notes the search's pass found holding them all: the first `shown`, and how many there
// are in all. Only the notes that can hold a matching to-do are read: an action item's texts
// and the note's title are in the note's text, an own to-do's task is not.
struct TodoPage {
  std::vector<TodoRow> rows;
  std::uint64_t total = 0;
};
Result<TodoPage> match_todos(History& h, const std::vector<std::string>& words,
                             std::int64_t from_ms, std::int64_t to_ms,
                             const std::vector<WordMatch>& found, std::size_t shown);

// The to-dos of a question: those of the notes made in [from_ms, to_ms) whose search text
// (todo_search_text) holds any of `words` as a piece of text, each scored by `score`, kept from
// `minimum` up, best first and otherwise newest note first: the first `shown`, and how many are
// kept in all. `score` is given a to-do's todo_score_text, or in its place, when that is plain
// ASCII, its search text (the same words, lower-cased). The notes' digest holds every to-do's
// search text, so only the notes of the shown to-dos and of the few that aren't ASCII are read.
Result<TodoPage> scored_todos(History& h, const std::vector<std::string>& words,
                              std::int64_t from_ms, std::int64_t to_ms,
                              const std::function<std::uint64_t(std::string_view)>& score,
                              std::uint64_t minimum, std::size_t shown);

// What a to-do is scored by: its task, owner, due date and note title, joined by spaces.
std::string todo_score_text(const TodoRow& row);

// What a to-do's words are looked for in: its task, owner, due date and note title on lines of
// their own, lower-cased as one text; appended to `out`, or returned.
void append_todo_search_text(std::string& out, std::string_view task, std::string_view owner,
                             std::string_view due, std::string_view title);
std::string todo_search_text(std::string_view task, const std::optional<std::string>& owner,
                             const std::optional<std::string>& due, std::string_view title);

// The open to-dos of the whole library.
Result<std::uint64_t> count_open_todos(History& h);

}  // namespace vesko::store
