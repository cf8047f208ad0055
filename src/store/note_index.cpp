// The turns, their places in the full-text body and the action-item rows: written beside every
// note, read by searches.
#include "store/note_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "base/text.h"
#include "records/summary.h"
#include "store/history.h"
#include "store/library.h"
#include "store/rows.h"
#include "store/todos.h"

namespace vesko::store {

namespace {

constexpr const char* kTables = R"sql(
CREATE TABLE note_turns (
  id INTEGER PRIMARY KEY,
  speaker TEXT,
  start REAL NOT NULL,
  text TEXT NOT NULL
);
CREATE TABLE turn_layout (
  note_id INTEGER PRIMARY KEY,
  said_from INTEGER NOT NULL,
  starts BLOB NOT NULL
);
CREATE TABLE todo_items (
  note_id INTEGER NOT NULL,
  pos INTEGER NOT NULL,
  key TEXT NOT NULL,
  task TEXT NOT NULL,
  owner TEXT,
  due TEXT,
  PRIMARY KEY (note_id, pos)
) WITHOUT ROWID;
)sql";

std::int64_t first_turn_id(std::int64_t note_id) {
  return note_id << kTurnBits;
}

std::size_t kept_turns(const Note& note) {
  return std::min(note.segments.size(), static_cast<std::size_t>(kMaxIndexedTurns));
}

struct StoredTurn {
  std::optional<std::string> speaker;
  double start = 0;
  std::string text;
};

bool same_turn(const StoredTurn& stored, const Segment& s) {
  return stored.start == s.start && stored.speaker == s.speaker && stored.text == s.text;
}

std::string starts_blob(const std::vector<std::uint32_t>& starts) {
  std::string out(starts.size() * sizeof(std::uint32_t), '\0');
  if (!starts.empty()) std::memcpy(out.data(), starts.data(), out.size());
  return out;
}

// The statements the writes of every note share, prepared once per batch.
struct IndexWriter {
  explicit IndexWriter(sqlite3* db)
      : stored_turns(db,
                     "SELECT id, speaker, start, text FROM note_turns WHERE id >= ?1 AND id < ?2"),
        drop_turn(db, "DELETE FROM note_turns WHERE id = ?1"),
        add_turn(db, "INSERT INTO note_turns (id, speaker, start, text) VALUES (?1, ?2, ?3, ?4)"),
        put_layout(db,
                   "INSERT OR REPLACE INTO turn_layout (note_id, said_from, starts) "
                   "VALUES (?1, ?2, ?3)"),
        drop_items(db, "DELETE FROM todo_items WHERE note_id = ?1"),
        add_item(db,
                 "INSERT INTO todo_items (note_id, pos, key, task, owner, due) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)") {}

  Status write(const Note& note) {
    STORE_CHECK(turns(note));
    STORE_CHECK(layout(note));
    return items(note);
  }

  Status turns(const Note& note) {
    const std::int64_t first = first_turn_id(note.id);
    std::unordered_map<std::int64_t, StoredTurn> stored;
    stored_turns.reset();
    stored_turns.bind(first).bind(first + kMaxIndexedTurns);
    STORE_CHECK(each_row(stored_turns, [&](Stmt& r) -> Status {
      STORE_TRY(id, r.int64(0));
      STORE_TRY(speaker, r.opt_text(1));
      STORE_TRY(start, r.real(2));
      STORE_TRY(text, r.text(3));
      stored.emplace(id - first, StoredTurn{std::move(speaker), start, std::move(text)});
      return {};
    }));
    const auto count = static_cast<std::int64_t>(kept_turns(note));
    for (std::int64_t i = 0; i < count; ++i) {
      const Segment& s = note.segments[static_cast<std::size_t>(i)];
      if (auto it = stored.find(i); it != stored.end()) {
        const bool same = same_turn(it->second, s);
        stored.erase(it);
        if (same) continue;
        STORE_CHECK(drop(first + i));
      }
      add_turn.reset();
      add_turn.bind(first + i).bind(s.speaker).bind(s.start).bind(s.text);
      STORE_CHECK(add_turn.run());
    }
    for (const auto& [index, turn] : stored) STORE_CHECK(drop(first + index));
    return {};
  }

  Status layout(const Note& note) {
    TurnLayout l = turn_layout(note);
    put_layout.reset();
    put_layout.bind(note.id).bind(l.said_from);
    const std::string blob = starts_blob(l.starts);
    if (!put_layout.ok()) return err(put_layout.error());
    sqlite3_bind_blob64(put_layout.raw(), 3, blob.data(), blob.size(), SQLITE_TRANSIENT);
    return put_layout.run();
  }

  Status items(const Note& note) {
    drop_items.reset();
    drop_items.bind(note.id);
    STORE_CHECK(drop_items.run());
    if (!note.summary) return {};
    const auto& actions = note.summary->action_items;
    const auto keys = action_item_keys(actions);
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (trim_white_space(actions[i].task).empty()) continue;
      add_item.reset();
      add_item.bind(note.id)
          .bind(static_cast<std::int64_t>(i))
          .bind(keys[i])
          .bind(actions[i].task)
          .bind(actions[i].owner)
          .bind(actions[i].due);
      STORE_CHECK(add_item.run());
    }
    return {};
  }

  Status drop(std::int64_t turn_id) {
    drop_turn.reset();
    drop_turn.bind(turn_id);
    return drop_turn.run();
  }

  Stmt stored_turns, drop_turn, add_turn, put_layout, drop_items, add_item;
};

Result<IndexedTurn> turn_from_row(const Stmt& s, std::int64_t first) {
  IndexedTurn turn;
  STORE_TRY(id, s.int64(0));
  STORE_TRY(speaker, s.opt_text(1));
  STORE_TRY(start, s.real(2));
  STORE_TRY(text, s.text(3));
  turn.index = id - first;
  turn.speaker = std::move(speaker);
  turn.start = start;
  turn.text = std::move(text);
  return turn;
}

// turn_hits(notes_fts, places): notes the places of the row's phrase matches when it is wanted.
void turn_hits_fn(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int argc,
                  sqlite3_value** argv) {
  auto* list =
      argc == 1 ? static_cast<PlaceList*>(sqlite3_value_pointer(argv[0], kPlaceList)) : nullptr;
  if (!list) {
    sqlite3_result_error(out, "turn_hits takes a place list", -1);
    return;
  }
  if (!std::binary_search(list->wanted.begin(), list->wanted.end(), api->xRowid(fts))) return;
  int count = 0;
  if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) {
    sqlite3_result_error_code(out, rc);
    return;
  }
  auto& places = list->places;
  const std::size_t first = places.size();
  places.push_back(static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) {
      places.resize(first);
      sqlite3_result_error_code(out, rc);
      return;
    }
    places.push_back(static_cast<std::uint32_t>(phrase));
    places.push_back(static_cast<std::uint32_t>(offset));
  }
  sqlite3_result_int64(out, static_cast<sqlite3_int64>(first));
}

}  // namespace

TurnLayout turn_layout(const Note& note) {
  TurnLayout out;
  std::size_t said = 0;
  const std::size_t kept = kept_turns(note);
  out.starts.reserve(kept);
  for (std::size_t i = 0; i < note.segments.size(); ++i) {
    if (i) ++said;  // the space that joins two turns
    if (i < kept) out.starts.push_back(static_cast<std::uint32_t>(said));
    said += count_code_points(note.segments[i].text);
  }
  out.said_from = static_cast<std::int64_t>(count_code_points(note_body(note))) -
                  static_cast<std::int64_t>(said);
  return out;
}

Status write_note_index(sqlite3* db, const Note& note) {
  return IndexWriter(db).write(note);
}

Status drop_note_index(sqlite3* db, std::int64_t note_id) {
  const std::int64_t first = first_turn_id(note_id);
  STORE_CHECK(run(db, "DELETE FROM note_turns WHERE id >= ?1 AND id < ?2", first,
                  first + kMaxIndexedTurns));
  STORE_CHECK(run(db, "DELETE FROM turn_layout WHERE note_id = ?1", note_id));
  return run(db, "DELETE FROM todo_items WHERE note_id = ?1", note_id);
}

Status migrate_note_index(sqlite3* db) {
  // Made here, after the notes table may have been rebuilt in its layout (which drops its
  // indexes), so that it is there whenever the file is open.
  STORE_CHECK(exec(db, "CREATE INDEX IF NOT EXISTS notes_titles ON notes(id, created_ms, title)"));
  STORE_TRY(done, query_exists(db,
                               "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                               "name = 'turn_layout'"));
  if (done) return {};
  STORE_CHECK(exec(db,
                   "DROP TABLE IF EXISTS note_turns; DROP TABLE IF EXISTS todo_items; "
                   "DROP TABLE IF EXISTS turn_layout;"));
  STORE_CHECK(exec(db, kTables));
  IndexWriter write(db);
  // The places of the turns are counted in the text the full-text index holds for the note: a
  // note indexed from another text (by an older version, or from columns changed since) is
  // indexed again first.
  Stmt body(db, "SELECT body FROM notes_fts WHERE rowid = ?1");
  if (!body.ok()) return err(body.error());
  return each_row(db, "SELECT " + std::string(kNoteColumns) + " FROM notes",
                  [&](Stmt& r) -> Status {
                    STORE_TRY(note, note_from_row(r));
                    body.reset();
                    body.bind(note.id);
                    STORE_TRY(indexed, body.step());
                    const std::string text = note_body(note);
                    bool same = false;
                    if (indexed) {
                      STORE_TRY(stored, body.text_view(0));
                      same = stored == text;
                    }
                    body.reset();
                    if (!same) STORE_CHECK(write_note_body(db, note.id, text));
                    return write.write(note);
                  });
}

Status register_turn_hits(sqlite3* db) {
  fts5_api* api = nullptr;
  {
    Stmt s(db, "SELECT fts5(?1)");
    if (!s.ok()) return err(s.error());
    sqlite3_bind_pointer(s.raw(), 1, &api, "fts5_api_ptr", nullptr);
    STORE_TRY(row, s.step());
    (void)row;
  }
  if (!api) return err("The full-text search module is missing.");
  if (api->xCreateFunction(api, "turn_hits", nullptr, &turn_hits_fn, nullptr) != SQLITE_OK)
    return err(db_error(db));
  return {};
}

TurnReader::TurnReader(Connection& c)
    : c_(c),
      layout_(c, "SELECT said_from, starts FROM turn_layout WHERE note_id = ?1"),
      turn_(c, "SELECT id, speaker, start, text FROM note_turns WHERE id = ?1"),
      all_(c,
           "SELECT id, speaker, start, text FROM note_turns WHERE id >= ?1 AND id < ?2 "
           "ORDER BY id") {}

std::span<const std::uint32_t> row_places(const PlaceList& list, std::int64_t first) {
  const auto& places = list.places;
  if (first < 0 || static_cast<std::size_t>(first) >= places.size()) return {};
  const auto at = static_cast<std::size_t>(first);
  const std::size_t pairs = std::min<std::size_t>(places[at], (places.size() - at - 1) / 2);
  return std::span<const std::uint32_t>(places).subspan(at + 1, pairs * 2);
}

Result<std::unordered_map<std::int64_t, std::int64_t>> TurnReader::find_places(
    const std::string& match, PlaceList& list) {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (list.wanted.empty()) return out;
  // One pass of the query over the span of the notes' ids, in the order of the index: a query
  // per note would set up its terms in every piece of the index again.
  CachedStmt s(c_,
               "SELECT rowid, turn_hits(notes_fts, ?4) FROM notes_fts WHERE notes_fts MATCH ?1 "
               "AND rowid >= ?2 AND rowid <= ?3");
  if (!s->ok()) return err(s->error());
  s->bind(match).bind(list.wanted.front()).bind(list.wanted.back());
  sqlite3_bind_pointer(s->raw(), 4, &list, kPlaceList, nullptr);
  STORE_CHECK(each_row(*s, [&](Stmt& r) -> Status {
    if (r.is_null(1)) return {};
    STORE_TRY(id, r.int64(0));
    STORE_TRY(first, r.int64(1));
    out.emplace(id, first);
    return {};
  }));
  return out;
}

Result<std::optional<TurnHits>> TurnReader::hits(std::int64_t note_id,
                                                 std::span<const std::uint32_t> places) {
  if (!layout_->ok()) return err(layout_->error());
  layout_->reset();
  layout_->bind(note_id);
  STORE_TRY(laid, layout_->step());
  if (!laid) return std::optional<TurnHits>();
  STORE_TRY(said_from, layout_->int64(0));
  // The starts are read where they lie, valid until the statement moves on.
  const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(layout_->raw(), 1));
  const auto count =
      static_cast<std::size_t>(sqlite3_column_bytes(layout_->raw(), 1)) / sizeof(std::uint32_t);
  auto start_of = [&](std::size_t i) {
    std::uint32_t v = 0;
    std::memcpy(&v, blob + i * sizeof v, sizeof v);
    return v;
  };
  std::vector<std::pair<std::int64_t, std::uint32_t>> found;  // (turn, phrase)
  found.reserve(places.size() / 2);
  std::size_t low = 0;
  for (std::size_t i = 0; i + 1 < places.size() && count > 0; i += 2) {
    const std::int64_t at = static_cast<std::int64_t>(places[i + 1]) - said_from;
    if (at < 0) continue;
    const auto place = static_cast<std::uint64_t>(at);
    // The last turn starting at or before the place. The places come in the order they stand,
    // so it is looked for from the last place's turn on, in growing steps, then halving.
    if (start_of(low) > place) low = 0;
    std::size_t high = low + 1, step = 1;
    while (high < count && start_of(high) <= place) {
      low = high;
      high += step;
      step *= 2;
    }
    high = std::min(high, count);
    while (high - low > 1) {
      const std::size_t mid = low + (high - low) / 2;
      (start_of(mid) <= place ? low : high) = mid;
    }
    found.emplace_back(static_cast<std::int64_t>(low), places[i]);
  }
  layout_->reset();
  // The index gives the places in the order they stand, so the turns come in order too.
  const auto by_turn = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(found.begin(), found.end(), by_turn))
    std::stable_sort(found.begin(), found.end(), by_turn);
  TurnHits hits;
  hits.turns = count;
  for (std::size_t i = 0; i < found.size();) {
    std::size_t end = i;
    std::uint64_t mask = 0;
    bool small = true;
    for (; end < found.size() && found[end].first == found[i].first; ++end) {
      if (found[end].second < 64)
        mask |= std::uint64_t{1} << found[end].second;
      else
        small = false;
    }
    std::uint32_t distinct = 0;
    if (small) {
      distinct = static_cast<std::uint32_t>(std::popcount(mask));
    } else {
      std::vector<std::uint32_t> phrases;
      for (std::size_t k = i; k < end; ++k) phrases.push_back(found[k].second);
      std::sort(phrases.begin(), phrases.end());
      distinct =
          static_cast<std::uint32_t>(std::unique(phrases.begin(), phrases.end()) - phrases.begin());
    }
    hits.held.emplace_back(found[i].first, distinct);
    i = end;
  }
  return std::optional<TurnHits>(std::move(hits));
}

Result<std::optional<IndexedTurn>> TurnReader::turn(std::int64_t note_id, std::int64_t index) {
  if (!turn_->ok()) return err(turn_->error());
  const std::int64_t first = first_turn_id(note_id);
  turn_->reset();
  turn_->bind(first + index);
  STORE_TRY(row, turn_->step());
  if (!row) return std::optional<IndexedTurn>();
  STORE_TRY(turn, turn_from_row(*turn_, first));
  turn_->reset();
  return std::optional<IndexedTurn>(std::move(turn));
}

Result<std::optional<IndexedTurn>> TurnReader::first_said(std::int64_t note_id) {
  if (!all_->ok()) return err(all_->error());
  const std::int64_t first = first_turn_id(note_id);
  all_->reset();
  all_->bind(first).bind(first + kMaxIndexedTurns);
  std::optional<IndexedTurn> said;
  STORE_CHECK(each_row(*all_, [&](Stmt& r) -> Result<bool> {
    STORE_TRY(text, r.text_view(3));
    if (trim_white_space(text).empty()) return true;
    STORE_TRY(turn, turn_from_row(r, first));
    said = std::move(turn);
    return false;
  }));
  all_->reset();
  return said;
}

Result<bool> TurnReader::each_text(std::int64_t note_id,
                                   const std::function<bool(std::string_view)>& each) {
  if (!all_->ok()) return err(all_->error());
  const std::int64_t first = first_turn_id(note_id);
  all_->reset();
  all_->bind(first).bind(first + kMaxIndexedTurns);
  bool any = false;
  STORE_CHECK(each_row(*all_, [&](Stmt& r) -> Result<bool> {
    STORE_TRY(text, r.text_view(3));
    any = true;
    return each(text);
  }));
  all_->reset();
  return any;
}

Status with_turn_reader(History& h, const std::function<Status(TurnReader&)>& f) {
  return h.run([&](Connection& c) -> Status {
    ReadTransaction snapshot(c.get());
    TurnReader reader(c);
    return f(reader);
  });
}

ActionItemReader::ActionItemReader(sqlite3* db)
    : items_(db,
             "SELECT pos, key, task, owner, due FROM todo_items WHERE note_id = ?1 ORDER BY pos") {}

Result<ActionItemRow> action_item_from_row(const Stmt& s, int first) {
  STORE_TRY(pos, s.int64(first));
  STORE_TRY(key, s.text(first + 1));
  STORE_TRY(task, s.text(first + 2));
  STORE_TRY(owner, s.opt_text(first + 3));
  STORE_TRY(due, s.opt_text(first + 4));
  return ActionItemRow{pos, std::move(key), std::move(task), std::move(owner), std::move(due)};
}

Result<std::vector<ActionItemRow>> ActionItemReader::read(std::int64_t note_id) {
  if (!items_.ok()) return err(items_.error());
  items_.reset();
  items_.bind(note_id);
  return read_rows<ActionItemRow>(items_, [](Stmt& r) { return action_item_from_row(r, 0); });
}

}  // namespace vesko::store
