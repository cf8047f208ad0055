// To-do writes and the library-wide to-do list.
#include "store/todo_ops.h"

#include <charconv>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_index.h"
#include "store/queries.h"
#include "store/rows.h"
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

// The ids as a JSON array, for json_each.
std::string json_ids(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::int64_t id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return out + "]";
}

// The marks of every note, or with `notes` (a JSON array of ids) of those notes.
Result<std::unordered_map<std::int64_t, TodoMarks>> read_all_marks(
    sqlite3* db, const std::optional<std::string>& notes = std::nullopt) {
  const std::string only =
      notes ? " WHERE note_id IN (SELECT value FROM json_each(?))" : std::string();
  std::unordered_map<std::int64_t, TodoMarks> marks;
  {
    Stmt s(db, "SELECT note_id, key, done_ms FROM todo_done" + only);
    if (!s.ok()) return err(s.error());
    if (notes) s.bind(*notes);
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(note, r.int64(0));
      STORE_TRY(key, r.text(1));
      STORE_TRY(done, r.int64(2));
      marks[note].ticks[std::move(key)] = done;
      return {};
    }));
  }
  Stmt s(db, "SELECT note_id, id, task, done_ms FROM todo_mine" + only + " ORDER BY id");
  if (!s.ok()) return err(s.error());
  if (notes) s.bind(*notes);
  STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
    STORE_TRY(note, r.int64(0));
    STORE_TRY(id, r.int64(1));
    STORE_TRY(task, r.text(2));
    STORE_TRY(done, r.opt_int64(3));
    marks[note].mine.push_back(OwnTodo{id, std::move(task), done});
    return {};
  }));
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

bool matches(std::string_view haystack, const std::vector<std::string>& words, bool any) {
  if (words.empty()) return true;
  for (const auto& w : words) {
    bool found = haystack.find(w) != std::string::npos;
    if (any && found) return true;
    if (!any && !found) return false;
  }
  return !any;
}

}  // namespace

void append_todo_search_text(std::string& out, std::string_view task, std::string_view owner,
                             std::string_view due, std::string_view title) {
  const std::size_t from = out.size();
  for (std::string_view part : {task, owner, due}) {
    out += part;
    out += '\n';
  }
  out += title;
  const std::string_view added = std::string_view(out).substr(from);
  if (!is_ascii(added)) {
    std::string lowered = lower(added);
    out.resize(from);
    out += lowered;
    return;
  }
  for (std::size_t i = from; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

std::string todo_search_text(std::string_view task, const std::optional<std::string>& owner,
                             const std::optional<std::string>& due, std::string_view title) {
  std::string out;
  append_todo_search_text(out, task, owner ? std::string_view(*owner) : std::string_view(),
                          due ? std::string_view(*due) : std::string_view(), title);
  return out;
}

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
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      STORE_TRY(created, r.int64(1));
      STORE_TRY(title, r.text(2));
      STORE_TRY(actions, items_of.read(id));
      if (!narrowed.empty()) {
        STORE_TRY(own, marks_of.read(id));
        marks[id] = std::move(own);
      }
      auto found = marks.find(id);
      auto items = build_todo_items(actions, found == marks.end() ? none : found->second);
      for (auto& item : items) {
        if (!matches(todo_search_text(item.task, item.owner, item.due, title), words, q.any))
          continue;
        out.push_back(TodoRow{id, title, created, std::move(item)});
      }
      return {};
    }));
    return out;
  });
}

Result<std::vector<TodoRow>> list_todos_of(History& h, const TodoQuery& q,
                                           const std::vector<std::int64_t>& holders) {
  std::vector<std::string> words;
  for (auto w : split_white_space(q.text)) words.push_back(lower(w));
  return h.run([&](Connection& c) -> Result<std::vector<TodoRow>> {
    sqlite3* db = c.get();
    // An own to-do's task is not part of its note's text: the notes with one holding a word
    // are read too.
    std::string own = "SELECT note_id FROM todo_mine WHERE 0";
    for (std::size_t i = 0; i < words.size(); ++i) own += " OR ulower(task) LIKE ? ESCAPE '\\'";
    // Each note with its action items, one row an item (or one without any).
    Stmt s(db,
           "SELECT n.id, n.created_ms, n.title, n.id IN (SELECT note_id FROM todo_mine), t.pos, "
           "t.key, t.task, t.owner, t.due FROM notes n INDEXED BY notes_titles "
           "LEFT JOIN todo_items t ON t.note_id = n.id "
           "WHERE n.id IN (SELECT value FROM json_each(?) UNION " +
               own +
               ") AND n.created_ms >= ? AND n.created_ms < ? "
               "ORDER BY n.created_ms DESC, n.id DESC, t.pos");
    if (!s.ok()) return err(s.error());
    s.bind(json_ids(holders));
    for (const auto& w : words) s.bind(like_pattern(w));
    s.bind(q.fromMs.value_or(0)).bind(q.toMs.value_or(kMaxI64));
    struct Held {
      std::int64_t id = 0, created = 0;
      std::string title;
      bool own = false;
      std::vector<ActionItemRow> actions;
    };
    // The notes with an own to-do or an action item that matches, in order: only their marks
    // are read, at once.
    std::vector<Held> kept;
    auto keep = [&](Held& n) {
      bool any_match = n.own;
      for (const auto& a : n.actions)
        any_match =
            any_match || matches(todo_search_text(a.task, a.owner, a.due, n.title), words, false);
      if (any_match) kept.push_back(std::move(n));
    };
    std::optional<Held> note;
    STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      if (note && id != note->id) {
        keep(*note);
        note.reset();
      }
      if (!note) {
        STORE_TRY(created, r.int64(1));
        STORE_TRY(title, r.text(2));
        STORE_TRY(own, r.int64(3));
        note.emplace(Held{id, created, std::move(title), own != 0, {}});
      }
      if (r.is_null(4)) return {};
      STORE_TRY(item, action_item_from_row(r, 4));
      note->actions.push_back(std::move(item));
      return {};
    }));
    if (note) keep(*note);
    std::vector<std::int64_t> kept_ids;
    for (const auto& n : kept) kept_ids.push_back(n.id);
    STORE_TRY(marks, read_all_marks(db, json_ids(kept_ids)));
    const TodoMarks none;
    std::vector<TodoRow> out;
    for (auto& n : kept) {
      auto found = marks.find(n.id);
      for (auto& item : build_todo_items(n.actions, found == marks.end() ? none : found->second))
        if (matches(todo_search_text(item.task, item.owner, item.due, n.title), words, false))
          out.push_back(TodoRow{n.id, n.title, n.created, std::move(item)});
    }
    return out;
  });
}

Result<TodoPage> match_todos(History& h, const std::vector<std::string>& words,
                             std::int64_t from_ms, std::int64_t to_ms,
                             const std::vector<WordMatch>& found, std::size_t shown) {
  return h.run([&](Connection& c) -> Result<TodoPage> {
    ReadTransaction snapshot(c.get());
    STORE_TRY(digest, notes_digest(c));
    struct Candidate {
      const NotesDigest::Note* note = nullptr;
      bool holder = false;  // its text holds every word
      bool own = false;     // an own to-do of it holds one of the words
    };
    // A note the notes pass found and the digest lacks was deleted since: it holds nothing.
    std::vector<Candidate> notes;
    std::vector<std::int32_t> at(digest->notes.size(), -1);  // in `notes`, by digest place
    for (const auto& m : found) {
      const auto* n = digest->find(m.id);
      if (!n) continue;
      at[n - digest->notes.data()] = static_cast<std::int32_t>(notes.size());
      notes.push_back(Candidate{n, true, false});
    }
    // The words are lower-cased as the tasks are, so a plain search for the bytes is enough.
    for (const auto& o : digest->own) {
      const auto& n = digest->notes[o.note];
      if (n.created_ms < from_ms || n.created_ms >= to_ms || words.empty() ||
          !matches(o.task, words, true))
        continue;
      if (at[o.note] >= 0) {
        notes[at[o.note]].own = true;
        continue;
      }
      at[o.note] = static_cast<std::int32_t>(notes.size());
      notes.push_back(Candidate{&n, false, true});
    }
    std::sort(notes.begin(), notes.end(),
              [](const Candidate& a, const Candidate& b) { return a.note->rank < b.note->rank; });
    // An action item matches only in a note whose text holds every word; an own to-do only
    // where its task holds one of them or the title holds them all. A note whose title holds
    // every word counts all of them. The digest holds each one's text: the matches are counted
    // without a read, and only the notes that give the shown to-dos are read whole.
    std::vector<std::uint64_t> matching(notes.size(), 0);
    std::vector<bool> own_read(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const Candidate& n = notes[i];
      const std::string_view title = digest->title(*n.note);
      const bool titled = matches(lower(title), words, false);
      if (n.holder)
        for (auto k = n.note->items; k < n.note->items_end; ++k)
          matching[i] += titled || matches(digest->item(k), words, false) ? 1 : 0;
      own_read[i] = n.own || (n.holder && titled);
      if (own_read[i])
        for (auto k = n.note->own; k < n.note->own_end; ++k)
          matching[i] += titled || matches(digest->own[k].text, words, false) ? 1 : 0;
    }
    TodoPage page;
    for (auto n : matching) page.total += n;
    ActionItemReader items_of(c.get());
    TodoMarksReader marks_of(c.get());
    for (std::size_t i = 0; i < notes.size() && page.rows.size() < shown; ++i) {
      if (matching[i] == 0) continue;
      const Candidate& n = notes[i];
      const std::int64_t id = n.note->id;
      const std::string_view title = digest->title(*n.note);
      std::vector<ActionItemRow> actions;
      if (n.holder) {
        STORE_TRY(read, items_of.read(id));
        actions = std::move(read);
      }
      STORE_TRY(marks, marks_of.read(id));
      if (!own_read[i]) marks.mine.clear();
      for (auto& item : build_todo_items(actions, marks)) {
        if (page.rows.size() >= shown) break;
        if (matches(todo_search_text(item.task, item.owner, item.due, title), words, false))
          page.rows.push_back(TodoRow{id, std::string(title), n.note->created_ms, std::move(item)});
      }
    }
    return page;
  });
}

std::string todo_score_text(const TodoRow& row) {
  std::string out = row.todo.task;
  out.push_back(' ');
  if (row.todo.owner) out += *row.todo.owner;
  out.push_back(' ');
  if (row.todo.due) out += *row.todo.due;
  out.push_back(' ');
  out += row.note_title;
  return out;
}

Result<TodoPage> scored_todos(History& h, const std::vector<std::string>& words,
                              std::int64_t from_ms, std::int64_t to_ms,
                              const std::function<std::uint64_t(std::string_view)>& score,
                              std::uint64_t minimum, std::size_t shown) {
  return h.run([&](Connection& c) -> Result<TodoPage> {
    ReadTransaction snapshot(c.get());
    STORE_TRY(digest, notes_digest(c));
    // A to-do of the digest: its note, its place among the note's to-dos (action items first,
    // then its own, as build_todo_items lists them) and its search text.
    struct Candidate {
      const NotesDigest::Note* note = nullptr;
      std::uint32_t place = 0;
      std::string_view text;
    };
    std::vector<Candidate> found;
    auto consider = [&](const NotesDigest::Note& n, std::uint32_t place, std::string_view text) {
      if (n.created_ms >= from_ms && n.created_ms < to_ms && matches(text, words, true))
        found.push_back(Candidate{&n, place, text});
    };
    for (const auto& n : digest->notes)
      for (auto k = n.items; k < n.items_end; ++k) consider(n, k - n.items, digest->item(k));
    for (const auto& o : digest->own) {
      const auto& n = digest->notes[o.note];
      const auto own = static_cast<std::uint32_t>(&o - digest->own.data());
      consider(n, (n.items_end - n.items) + (own - n.own), o.text);
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      return a.note->rank != b.note->rank ? a.note->rank < b.note->rank : a.place < b.place;
    });

    // The to-dos of the notes read, each note once.
    ActionItemReader items_of(c.get());
    TodoMarksReader marks_of(c.get());
    std::unordered_map<std::int64_t, std::vector<TodoItem>> read;
    auto todo_of = [&](const Candidate& cand) -> Result<TodoRow> {
      const auto& n = *cand.note;
      auto it = read.find(n.id);
      if (it == read.end()) {
        STORE_TRY(actions, items_of.read(n.id));
        STORE_TRY(marks, marks_of.read(n.id));
        auto items = build_todo_items(actions, marks);
        if (items.size() != (n.items_end - n.items) + (n.own_end - n.own))
          return err("A note changed while it was read.");
        it = read.emplace(n.id, std::move(items)).first;
      }
      return TodoRow{n.id, std::string(digest->title(n)), n.created_ms, it->second[cand.place]};
    };

    std::vector<std::uint64_t> scores;
    scores.reserve(found.size());
    for (const auto& cand : found) {
      if (is_ascii(cand.text)) {
        scores.push_back(score(cand.text));
        continue;
      }
      STORE_TRY(row, todo_of(cand));
      scores.push_back(score(todo_score_text(row)));
    }
    const std::vector<std::size_t> kept = rank_by_score(scores, minimum);
    TodoPage page;
    page.total = kept.size();
    for (std::size_t i = 0; i < kept.size() && page.rows.size() < shown; ++i) {
      STORE_TRY(row, todo_of(found[kept[i]]));
      page.rows.push_back(std::move(row));
    }
    return page;
  });
}

Result<std::uint64_t> count_open_todos(History& h) {
  STORE_TRY(rows, list_todos(h, TodoQuery{}));
  std::uint64_t open = 0;
  for (const auto& r : rows) open += r.todo.done ? 0 : 1;
  return open;
}

}  // namespace vesko::store
