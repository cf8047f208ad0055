// A note's to-dos: the action items of its summary (ticked in todo_done under a key made from
// the task's wording) followed by the user's own (rows of todo_mine).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/note_index.h"
#include "store/sql.h"

namespace vesko::store {

// The task's letter-and-digit words, each character lower-cased on its own, joined by single
// spaces and cut to 200 characters.
std::string todo_key(std::string_view task);

// The keys of a list of action items: a key met before in the list gets "#n" appended, n
// counting its earlier occurrences.
std::vector<std::string> action_item_keys(const std::vector<ActionItem>& items);

struct OwnTodo {
  std::int64_t id = 0;
  std::string task;
  std::optional<std::int64_t> done_ms;
};

struct TodoMarks {
  std::map<std::string, std::int64_t> ticks;  // todo_done key to done_ms
  std::vector<OwnTodo> mine;                  // in increasing id
};

Result<TodoMarks> read_todo_marks(sqlite3* db, std::int64_t note_id);
// read_todo_marks for one note after another, its statements prepared once.
class TodoMarksReader {
 public:
  explicit TodoMarksReader(sqlite3* db);
  Result<TodoMarks> read(std::int64_t note_id);

 private:
  Stmt ticks_;
  Stmt mine_;
};
// A note's to-dos: its action items with a task that says something, then its own to-dos.
std::vector<TodoItem> build_todo_items(const std::optional<NoteSummary>& summary,
                                       const TodoMarks& marks);
// The same from the note's rows of todo_items.
std::vector<TodoItem> build_todo_items(const std::vector<ActionItemRow>& actions,
                                       const TodoMarks& marks);
// Fills the note's todos from its summary and its stored marks.
Status load_note_todos(sqlite3* db, Note& note);
// The note's todos when it has them, else its summary's action items, all open.
std::vector<TodoItem> note_todos(const Note& note);

// Moves ticks to the new keys of action items whose wording changed, position by position.
// Runs inside the caller's transaction.
Status carry_todo_ticks(sqlite3* db, std::int64_t note_id, const std::vector<ActionItem>& old_items,
                        const std::vector<ActionItem>& new_items);

// "- [x] Send the deck (Speaker 2, Friday)"
std::string todo_line(const TodoItem& item);
// A line break, the heading, a blank line and one line per to-do; empty without to-dos.
std::string todos_text(const Note& note, std::string_view heading);

}  // namespace vesko::store
