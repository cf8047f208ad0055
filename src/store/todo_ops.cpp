// To-do writes and the library-wide to-do list.
#include "store/todo_ops.h"

#include <charconv>
#include <limits>
#include <unordered_map>

#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_index.h"
#include "store/queries.h"
#include "store/text_rules.h"
#include "store/todos.h"
#include "store/words.h"

namespace vesko::store {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

std::optional<std::int64_t> parse_id(std::string_view key) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return v;
}

std::string clean_task(std::string_view task) {
  std::string out;
  for (auto word : split_white_space(task)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return std::string(first_chars(out, kMaxTaskChars));
}

Result<std::unordered_map<std::int64_t, TodoMarks>> read_all_marks(sqlite3* db) {
  std::unordered_map<std::int64_t, TodoMarks> marks;
  {
    Stmt s(db, "SELECT note_id, key, done_ms FROM todo_done");
    if (!s.ok()) return err(s.error());
    for (;;) {
      STORE_TRY(row, s.step());
      if (!row) break;
      STORE_TRY(note, s.int64(0));
      STORE_TRY(key, s.text(1));
      STORE_TRY(done, s.int64(2));
      marks[note].ticks[std::move(key)] = done;
    }
  }
  Stmt s(db, "SELECT note_id, id, task, done_ms FROM todo_mine ORDER BY id");
  if (!s.ok()) return err(s.error());
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) break;
    STORE_TRY(note, s.int64(0));
    STORE_TRY(id, s.int64(1));
    STORE_TRY(task, s.text(2));
    STORE_TRY(done, s.opt_int64(3));
    marks[note].mine.push_back(OwnTodo{id, std::move(task), done});
  }
  return marks;
}

// The notes that can hold a to-do matching the words. An action item's task, owner and due
// date are part of the note's full-text body with its title, and an own to-do's text is its
// task and the title: a note holds such a to-do only if each word of three characters or more
// is in its body or in one of its own tasks. Shorter words narrow nothing here; the index
// can't find them. The condition ends in "AND " and binds `values` in order.
std::string todo_candidates(const std::vector<std::string>& words, bool any,
                            std::vector<std::string>& values) {
  std::string sql;
  for (const auto& w : words) {
    if (to_u32(w).size() < 3) {
      if (!any) continue;
      values.clear();
      return "";
    }
    if (!sql.empty()) sql += any ? " OR " : " AND ";
    sql +=
        "id IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? UNION SELECT note_id FROM "
        "todo_mine WHERE ulower(task) LIKE ? ESCAPE '\\')";
    values.push_back(quote_term(w));
    values.push_back(like_pattern(w));
  }
  return sql.empty() ? sql : "(" + sql + ") AND ";
}

bool matches(const std::string& haystack, const std::vector<std::string>& words, bool any) {
  if (words.empty()) return true;
  for (const auto& w : words) {
    bool found = haystack.find(w) != std::string::npos;
    if (any && found) return true;
    if (!any && !found) return false;
  }
  return !any;
}

}  // namespace

Result<std::optional<Note>> remove_todo(History& h, std::int64_t note_id, std::int64_t todo_id) {
  return h.run([&](Connection& c) -> Result<std::optional<Note>> {
    sqlite3* db = c.get();
    STORE_TRY(loaded, load_note(db, note_id));
    if (!loaded) return loaded;
    STORE_CHECK(run(db, "DELETE FROM todo_mine WHERE id = ?1 AND note_id = ?2", todo_id, note_id));
    checkpoint_committed(c, "removing a to-do");
    STORE_CHECK(load_note_todos(db, *loaded));
    return loaded;
  });
}

Result<std::optional<Note>> set_todo_done(History& h, std::int64_t note_id, Source source,
                                          std::string_view key, bool done, std::int64_t done_ms) {
  bool untick_ai = source == Source::ai && !done;
  auto result = h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, note_id, [&](Note n) -> Result<std::optional<Note>> {
      bool listed = false;
      for (const auto& t : n.todos) listed = listed || (t.source == source && t.key == key);
      if (!listed) return err(std::string(kTodoChanged));
      if (source == Source::mine) {
        auto id = parse_id(key);
        if (!id) return err(std::string(kTodoChanged));
        if (done)
          STORE_CHECK(run(db, "UPDATE todo_mine SET done_ms = ?1 WHERE id = ?2 AND note_id = ?3",
                          done_ms, *id, note_id));
        else
          STORE_CHECK(run(db, "UPDATE todo_mine SET done_ms = NULL WHERE id = ?1 AND note_id = ?2",
                          *id, note_id));
      } else if (done) {
        STORE_CHECK(run(db,
                        "INSERT OR REPLACE INTO todo_done (note_id, key, done_ms) "
                        "VALUES (?1, ?2, ?3)",
                        note_id, key, done_ms));
      } else {
        STORE_CHECK(run(db, "DELETE FROM todo_done WHERE note_id = ?1 AND key = ?2", note_id, key));
      }
      STORE_CHECK(load_note_todos(db, n));
      return std::optional<Note>(std::move(n));
    });
  });
  if (result && result->has_value() && untick_ai) h.checkpoint_after_commit("unticking a to-do");
  return result;
}

Result<std::optional<Note>> add_todo(History& h, std::int64_t note_id, std::string_view task,
                                     std::int64_t created_ms) {
  std::string cleaned = clean_task(task);
  if (cleaned.empty()) return std::optional<Note>();
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return with_loaded_note(db, note_id, [&](Note n) -> Result<std::optional<Note>> {
      STORE_CHECK(run(db, "INSERT INTO todo_mine (note_id, task, created_ms) VALUES (?1, ?2, ?3)",
                      note_id, cleaned, created_ms));
      STORE_CHECK(load_note_todos(db, n));
      return std::optional<Note>(std::move(n));
    });
  });
}

Result<std::vector<TodoRow>> list_todos(History& h, const TodoQuery& q) {
  std::vector<std::string> words;
  for (auto w : split_white_space(q.text)) words.push_back(lower(w));
  return h.run([&](Connection& c) -> Result<std::vector<TodoRow>> {
    sqlite3* db = c.get();
    std::vector<std::string> values;
    const std::string narrowed = todo_candidates(words, q.any, values);
    // The whole list reads every mark at once; a list narrowed by words reads those of its
    // notes, so a search never reads the marks of the whole library.
    std::unordered_map<std::int64_t, TodoMarks> marks;
    TodoMarksReader marks_of(db);
    if (narrowed.empty()) {
      STORE_TRY(all, read_all_marks(db));
      marks = std::move(all);
    }
    // A note's action items come from their rows, not from its summary: the summary is the
    // widest column a list would otherwise read and parse for each note.
    ActionItemReader items_of(db);
    Stmt s(db, "SELECT id, created_ms, title FROM notes WHERE " + narrowed +
                   "created_ms >= ? AND created_ms < ? "
                   "AND (id IN (SELECT note_id FROM todo_items) "
                   "OR id IN (SELECT note_id FROM todo_mine)) "
                   "ORDER BY created_ms DESC, id DESC");
    if (!s.ok()) return err(s.error());
    for (const auto& v : values) s.bind(v);
    s.bind(q.fromMs.value_or(0)).bind(q.toMs.value_or(kMaxI64));
    std::vector<TodoRow> out;
    const TodoMarks none;
    for (;;) {
      STORE_TRY(row, s.step());
      if (!row) return out;
      STORE_TRY(id, s.int64(0));
      STORE_TRY(created, s.int64(1));
      STORE_TRY(title, s.text(2));
      STORE_TRY(actions, items_of.read(id));
      if (!narrowed.empty()) {
        STORE_TRY(own, marks_of.read(id));
        marks[id] = std::move(own);
      }
      auto found = marks.find(id);
      auto items = build_todo_items(actions, found == marks.end() ? none : found->second);
      for (auto& item : items) {
        std::string text = item.task + "\n" + item.owner.value_or("") + "\n" +
                           item.due.value_or("") + "\n" + title;
        if (!matches(lower(text), words, q.any)) continue;
        out.push_back(TodoRow{id, title, created, std::move(item)});
      }
    }
  });
}

Result<std::uint64_t> count_open_todos(History& h) {
  STORE_TRY(rows, list_todos(h, TodoQuery{}));
  std::uint64_t open = 0;
  for (const auto& r : rows) open += r.todo.done ? 0 : 1;
  return open;
}

}  // namespace vesko::store
