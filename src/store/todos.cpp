// To-do keys, a note's to-do list and its text form.
#include "store/todos.h"

#include <unordered_map>

#include "base/text.h"
#include "store/note_index.h"
#include "store/rows.h"
#include "store/text_rules.h"
#include "store/words.h"

namespace vesko::store {

namespace {

// Applies to the wording alone: action_item_keys adds its "#n" afterwards, so a finished key can
// be longer, and two tasks alike in their first 200 characters count as duplicates there.
constexpr std::size_t kMaxKeyChars = 200;

// One character's own lower-case mapping, with no context: a capital sigma is always 'σ'.
void append_lower_char(std::string& out, std::string_view ch) {
  if (ch.size() == 1) {
    char c = ch[0];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return;
  }
  // A character without a mapping is kept as it stands, so no character of a word drops out of the
  // key.
  out += to_lower_full(ch).value_or(std::string(ch));
}

}  // namespace

// Ticks are stored under this key, so an edit to case, punctuation or spacing keeps them: "Send
// the deck!" and "send  the DECK" both give "send the deck". A task without letters or digits
// gives an empty key. Changing this rule would orphan the ticks already stored.
std::string todo_key(std::string_view task) {
  std::string key;
  for (auto word : split_alnum(task)) {
    if (!key.empty()) key += ' ';
    for (Utf8Iter it(word); !it.done(); it.next())
      append_lower_char(key, word.substr(it.offset(), it.length()));
  }
  return std::string(first_chars(key, kMaxKeyChars));
}

std::vector<std::string> action_item_keys(const std::vector<ActionItem>& items) {
  std::vector<std::string> keys;
  std::unordered_map<std::string, int> seen;
  for (const auto& item : items) {
    std::string key = todo_key(item.task);
    int n = seen[key]++;
    keys.push_back(n == 0 ? key : key + "#" + std::to_string(n));
  }
  return keys;
}

TodoMarksReader::TodoMarksReader(sqlite3* db)
    : ticks_(db, "SELECT key, done_ms FROM todo_done WHERE note_id = ?1"),
      mine_(db, "SELECT id, task, done_ms FROM todo_mine WHERE note_id = ?1 ORDER BY id") {}

Result<TodoMarks> TodoMarksReader::read(std::int64_t note_id) {
  // A constructor can't return an error, so a statement that failed to prepare is reported here,
  // on each read.
  if (!ticks_.ok()) return err(ticks_.error());
  if (!mine_.ok()) return err(mine_.error());
  TodoMarks marks;
  // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset comes
  // before the bind.
  ticks_.reset();
  ticks_.bind(note_id);
  STORE_CHECK(each_row(ticks_, [&](Stmt& r) -> Status {
    STORE_TRY(key, r.text(0));
    STORE_TRY(done, r.int64(1));
    marks.ticks[std::move(key)] = done;
    return {};
  }));
  mine_.reset();
  mine_.bind(note_id);
  STORE_CHECK(each_row(mine_, [&](Stmt& r) -> Status {
    STORE_TRY(id, r.int64(0));
    STORE_TRY(task, r.text(1));
    // An own to-do has a row whether done or not, and a null time means open. A tick's row exists
    // only while the item is done, so its time is read as required.
    STORE_TRY(done, r.opt_int64(2));
    marks.mine.push_back(OwnTodo{id, std::move(task), done});
    return {};
  }));
  return marks;
}

Result<TodoMarks> read_todo_marks(sqlite3* db, std::int64_t note_id) {
  return TodoMarksReader(db).read(note_id);
}

namespace {

void add_own_todos(std::vector<TodoItem>& out, const TodoMarks& marks) {
  for (const auto& m : marks.mine) {
    TodoItem t;
    t.source = Source::mine;
    // The row id as text can equal an action item's key (a task "12" has the key "12"), so a to-do
    // is identified by source and key together.
    t.key = std::to_string(m.id);
    t.task = m.task;
    t.done = m.done_ms.has_value();
    t.done_ms = m.done_ms;
    out.push_back(std::move(t));
  }
}

TodoItem ai_todo(std::string key, const std::string& task, const std::optional<std::string>& owner,
                 const std::optional<std::string>& due, const TodoMarks& marks) {
  TodoItem t;
  t.source = Source::ai;
  t.task = task;
  t.owner = owner;
  t.due = due;
  // The lookup needs `key` intact, so it must stay ahead of the move into `t.key`.
  if (auto it = marks.ticks.find(key); it != marks.ticks.end()) {
    t.done = true;
    t.done_ms = it->second;
  }
  t.key = std::move(key);
  return t;
}

}  // namespace

std::vector<TodoItem> build_todo_items(const std::optional<NoteSummary>& summary,
                                       const TodoMarks& marks) {
  std::vector<TodoItem> out;
  if (summary) {
    // Keys are made from the full list before blank tasks are skipped, as carry_todo_ticks does.
    // With tasks "" and "?!", the second has the key "#1"; filtering first would make it "" and
    // miss its tick.
    auto keys = action_item_keys(summary->action_items);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto& a = summary->action_items[i];
      if (trim_white_space(a.task).empty()) continue;
      out.push_back(ai_todo(std::move(keys[i]), a.task, a.owner, a.due, marks));
    }
  }
  add_own_todos(out, marks);
  return out;
}

std::vector<TodoItem> build_todo_items(const std::vector<ActionItemRow>& actions,
                                       const TodoMarks& marks) {
  std::vector<TodoItem> out;
  for (const auto& a : actions) out.push_back(ai_todo(a.key, a.task, a.owner, a.due, marks));
  add_own_todos(out, marks);
  return out;
}

Status load_note_todos(sqlite3* db, Note& note) {
  STORE_TRY(marks, read_todo_marks(db, note.id));
  note.todos = build_todo_items(note.summary, marks);
  return {};
}

std::vector<TodoItem> note_todos(const Note& note) {
  // An empty list may mean not loaded or no to-dos at all; building from the summary serves both,
  // as a summary without usable tasks gives an empty list again.
  if (!note.todos.empty()) return note.todos;
  return build_todo_items(note.summary, TodoMarks{});
}

Status carry_todo_ticks(sqlite3* db, std::int64_t note_id, const std::vector<ActionItem>& old_items,
                        const std::vector<ActionItem>& new_items) {
  STORE_TRY(marks, read_todo_marks(db, note_id));
  auto old_keys = action_item_keys(old_items);
  auto new_keys = action_item_keys(new_items);
  struct Move {
    std::string from, to;
    std::int64_t done_ms;
  };
  std::vector<Move> moves;
  // Items are paired by index, so a tick follows its position in the list; those beyond the
  // shorter list's end are left alone.
  for (std::size_t i = 0; i < old_keys.size() && i < new_keys.size(); ++i) {
    if (old_keys[i] == new_keys[i]) continue;
    auto it = marks.ticks.find(old_keys[i]);
    if (it != marks.ticks.end()) moves.push_back(Move{old_keys[i], new_keys[i], it->second});
  }
  // Every old key goes before any new one is written: a rename can swap two items' wording,
  // and a new key may be another item's old one.
  for (const auto& m : moves)
    STORE_CHECK(run(db, "DELETE FROM todo_done WHERE note_id = ?1 AND key = ?2", note_id, m.from));
  for (const auto& m : moves)
    STORE_CHECK(run(db,
                    "INSERT OR REPLACE INTO todo_done (note_id, key, done_ms) VALUES (?1, ?2, ?3)",
                    note_id, m.to, m.done_ms));
  return {};
}

std::string todo_line(const TodoItem& item) {
  std::string line = item.done ? "- [x] " : "- [ ] ";
  line += item.task;
  std::string extra;
  if (item.owner) extra = *item.owner;
  if (item.due) {
    // The comma appears only between two parts: an owner alone gives "(Speaker 2)", a due date
    // alone "(Friday)".
    if (item.owner) extra += ", ";
    extra += *item.due;
  }
  if (item.owner || item.due) line += " (" + extra + ")";
  return line;
}

std::string todos_text(const Note& note, std::string_view heading) {
  auto todos = note_todos(note);
  if (todos.empty()) return {};
  std::string out = "\n";
  out += heading;
  out += "\n\n";
  for (std::size_t i = 0; i < todos.size(); ++i) {
    // The break goes before each line but the first, and the one after the loop ends the last
    // line, so the text ends in a single line break.
    if (i) out += '\n';
    out += todo_line(todos[i]);
  }
  out += '\n';
  return out;
}

}  // namespace vesko::store
