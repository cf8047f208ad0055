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
#include "store/kept_turns.h"
#include "store/library.h"
#include "store/rows.h"
#include "store/text_rules.h"
#include "store/todos.h"

namespace vesko::store {

namespace {

constexpr const char* kTables = R"sql(
CREATE TABLE turn_layout (
  note_id INTEGER PRIMARY KEY,
  said_from INTEGER NOT NULL,
  starts BLOB NOT NULL,
  said_bytes INTEGER,
  bytes BLOB,
  times BLOB,
  names BLOB,
  who BLOB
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

// The columns of the kept turns, added to a turn_layout of the layout that kept each turn's text
// in a table of its own (note_turns) and the whole transcript again in notes.segments.
constexpr const char* kKeptTurnColumns[] = {"said_bytes INTEGER", "bytes BLOB", "times BLOB",
                                            "names BLOB", "who BLOB"};

std::int64_t first_turn_id(std::int64_t note_id) {
  return note_id << kTurnBits;
}

std::size_t kept_turns(const Note& note) {
  return std::min(note.segments.size(), static_cast<std::size_t>(kMaxIndexedTurns));
}

// The statements the writes of every note share, prepared once per batch.
struct IndexWriter {
  explicit IndexWriter(sqlite3* db)
      : put_layout(db,
                   "INSERT OR REPLACE INTO turn_layout (note_id, said_from, starts, said_bytes, "
                   "bytes, times, names, who) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        drop_items(db, "DELETE FROM todo_items WHERE note_id = ?1"),
        add_item(db,
                 "INSERT INTO todo_items (note_id, pos, key, task, owner, due) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)") {}

  Status write(const Note& note, std::string_view body) {
    STORE_CHECK(layout(note, body));
    return items(note);
  }

  // A note whose turns can't be counted in the layout keeps none: it is marked done with an
  // empty layout, and its transcript stays in notes.segments.
  Status layout(const Note& note, std::string_view body) {
    const auto blobs = turn_blobs(note, body, kept_turns(note));
    const TurnBlobs none;
    const TurnBlobs& b = blobs ? *blobs : none;
    if (!put_layout.ok()) return err(put_layout.error());
    put_layout.reset();
    sqlite3_stmt* s = put_layout.raw();
    auto blob = [&](int col, const std::string& v) {
      return sqlite3_bind_blob64(s, col, v.data(), v.size(), SQLITE_TRANSIENT);
    };
    int rc = sqlite3_bind_int64(s, 1, note.id);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 2, b.said_from);
    if (rc == SQLITE_OK) rc = blob(3, b.starts);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 4, b.said_bytes);
    if (rc == SQLITE_OK) rc = blob(5, b.bytes);
    if (rc == SQLITE_OK) rc = blob(6, b.times);
    if (rc == SQLITE_OK) rc = blob(7, b.names);
    if (rc == SQLITE_OK) rc = blob(8, b.who);
    if (rc != SQLITE_OK) return err(std::string(sqlite3_errstr(rc)));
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

  Stmt put_layout, drop_items, add_item;
};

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

Status write_note_index(sqlite3* db, const Note& note, std::string_view body) {
  return IndexWriter(db).write(note, body);
}

Status drop_note_index(sqlite3* db, std::int64_t note_id) {
  STORE_CHECK(run(db, "DELETE FROM turn_layout WHERE note_id = ?1", note_id));
  return run(db, "DELETE FROM todo_items WHERE note_id = ?1", note_id);
}

namespace {

Result<bool> table_exists(sqlite3* db, const char* name) {
  return query_exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", name);
}

// Keeps the note's transcript once: its kept turns written from the full-text body, which is
// written again first where it isn't the note's (indexed by an older version, or from columns
// changed since), and notes.segments emptied where the turns hold it all. A stored transcript
// that doesn't read stays as it is.
class TranscriptKeeper {
 public:
  explicit TranscriptKeeper(sqlite3* db)
      : db_(db),
        write_(db),
        body_(db, "SELECT body FROM notes_fts WHERE rowid = ?1"),
        column_(db, "UPDATE notes SET segments = ?1 WHERE id = ?2") {}

  Status keep(const Note& note, bool readable) {
    const std::string text = note_body(note);
    if (!body_.ok()) return err(body_.error());
    body_.reset();
    body_.bind(note.id);
    STORE_TRY(indexed, body_.step());
    bool same = false;
    if (indexed && !body_.is_null(0)) {
      STORE_TRY(stored, body_.text_view(0));
      same = stored == text;
    }
    body_.reset();
    if (!same) STORE_CHECK(write_note_body(db_, note.id, text));
    STORE_CHECK(write_.write(note, text));
    if (!readable) return {};
    column_.reset();
    column_.bind(transcript_column(note)).bind(note.id);
    return column_.run();
  }

 private:
  sqlite3* db_;
  IndexWriter write_;
  Stmt body_, column_;
};

// The note in `r` (kNoteColumns), and whether its stored transcript reads.
Result<std::pair<Note, bool>> stored_note(sqlite3* db, const Stmt& r) {
  STORE_TRY(note, note_from_row(r));
  if (!note.segments.empty()) return std::pair<Note, bool>(std::move(note), true);
  STORE_TRY(stored, r.text_view(4));
  STORE_TRY(readable, transcript_readable(db, note.id, stored));
  return std::pair<Note, bool>(std::move(note), readable);
}

constexpr std::int64_t kNotesPerBatch = 200;

Result<std::optional<std::uint64_t>> kept_turns_due(sqlite3* db) {
  STORE_TRY(old, table_exists(db, "note_turns"));
  if (!old) return std::optional<std::uint64_t>();
  STORE_TRY(columns, query_exists(db,
                                  "SELECT 1 FROM pragma_table_info('turn_layout') WHERE name = "
                                  "'bytes'"));
  STORE_TRY(rows, query_int(db, columns ? "SELECT count(*) FROM notes WHERE id NOT IN (SELECT "
                                          "note_id FROM turn_layout WHERE bytes IS NOT NULL)"
                                        : "SELECT count(*) FROM notes"));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(rows));
}

// A batch of notes whose turns are kept in note_turns moved to their kept turns, each note's
// rows of note_turns dropped with it, so the pages they free take the new layout and the file
// doesn't grow; once no note is left the emptied table goes.
Status keep_turns_batch(sqlite3* db, UpdateTicker& ticker) {
  Stmt s(db, "SELECT " + std::string(kNoteColumns) +
                 " FROM notes WHERE id NOT IN (SELECT note_id FROM turn_layout WHERE bytes IS "
                 "NOT NULL) ORDER BY id LIMIT ?1");
  if (!s.ok()) return err(s.error());
  s.bind(kNotesPerBatch);
  std::vector<std::pair<Note, bool>> notes;
  STORE_CHECK(each_row(s, [&](Stmt& r) -> Status {
    STORE_TRY(note, stored_note(db, r));
    notes.push_back(std::move(note));
    return {};
  }));
  if (notes.empty()) return exec(db, "DROP TABLE note_turns");
  TranscriptKeeper keeper(db);
  Stmt drop(db, "DELETE FROM note_turns WHERE id >= ?1 AND id < ?2");
  if (!drop.ok()) return err(drop.error());
  for (const auto& [note, readable] : notes) {
    drop.reset();
    drop.bind(first_turn_id(note.id)).bind(first_turn_id(note.id) + kMaxIndexedTurns);
    STORE_CHECK(drop.run());
    STORE_CHECK(keeper.keep(note, readable));
    ticker.tick();
  }
  return {};
}

}  // namespace

const LayoutStep kKeptTurnsLayoutStep{.name = "kept_turns",
                                      .due = &kept_turns_due,
                                      .run = &keep_turns_batch,
                                      .frees_pages = true,
                                      .in_batches = true};

Status migrate_note_index(sqlite3* db) {
  // Made here, after the notes table may have been rebuilt in its layout (which drops its
  // indexes), so that it is there whenever the file is open.
  STORE_CHECK(exec(db, "CREATE INDEX IF NOT EXISTS notes_titles ON notes(id, created_ms, title)"));
  STORE_TRY(done, table_exists(db, "turn_layout"));
  if (done) {
    // A layout whose turns' texts are in note_turns gets the kept turns' columns; its notes are
    // moved to them by kKeptTurnsLayoutStep.
    STORE_TRY(kept, query_exists(db,
                                 "SELECT 1 FROM pragma_table_info('turn_layout') WHERE name = "
                                 "'bytes'"));
    if (kept) return {};
    for (const char* column : kKeptTurnColumns)
      STORE_CHECK(exec(db, (std::string("ALTER TABLE turn_layout ADD COLUMN ") + column).c_str()));
    return {};
  }
  STORE_CHECK(exec(db,
                   "DROP TABLE IF EXISTS note_turns; DROP TABLE IF EXISTS todo_items; "
                   "DROP TABLE IF EXISTS turn_layout;"));
  STORE_CHECK(exec(db, kTables));
  TranscriptKeeper keeper(db);
  return for_each_note_row(db, [&](const Stmt& r) -> Status {
    STORE_TRY(note, stored_note(db, r));
    return keeper.keep(note.first, note.second);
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
      kept_(c, kKeptTurnsSql),
      body_(c, kNoteBodySql),
      body_part_(c.get()) {}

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

Result<const KeptTurns*> TurnReader::kept(std::int64_t note_id) {
  if (loaded_id_ == note_id) return loaded_ ? &*loaded_ : nullptr;
  loaded_id_.reset();
  loaded_.reset();
  STORE_TRY(turns, load_kept_turns(*kept_, *body_, note_id));
  loaded_ = std::move(turns);
  loaded_id_ = note_id;
  return loaded_ ? &*loaded_ : nullptr;
}

namespace {

IndexedTurn indexed_turn(const KeptTurns& turns, std::size_t i) {
  return IndexedTurn{static_cast<std::int64_t>(i), turns.speaker(i), turns.start(i),
                     std::string(turns.text(i))};
}

}  // namespace

Result<std::optional<IndexedTurn>> TurnReader::turn(std::int64_t note_id, std::int64_t index) {
  STORE_TRY(turns, kept(note_id));
  if (!turns || index < 0 || static_cast<std::uint64_t>(index) >= turns->size())
    return std::optional<IndexedTurn>();
  return std::optional<IndexedTurn>(indexed_turn(*turns, static_cast<std::size_t>(index)));
}

Result<std::optional<IndexedTurn>> TurnReader::first_said(std::int64_t note_id) {
  STORE_TRY(turns, kept(note_id));
  if (turns)
    for (std::size_t i = 0; i < turns->size(); ++i)
      if (!trim_white_space(turns->text(i)).empty())
        return std::optional<IndexedTurn>(indexed_turn(*turns, i));
  return std::optional<IndexedTurn>();
}

namespace {

// What is read of a long turn is counted before the rest of it: its words can't be more than
// the whole turn's, so enough of them there are enough. Cut before a character the read split.
std::string_view whole_characters(std::string_view s) {
  std::size_t lead = s.size();
  while (lead > 0 && s.size() - lead < 4 &&
         (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead == 0) return s;
  const auto byte = static_cast<unsigned char>(s[lead - 1]);
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  return s.size() - (lead - 1) < length ? s.substr(0, lead - 1) : s;
}

// The first read of a body: its first turns at the usual length of forty words, and the title,
// tags and notes before them.
constexpr std::size_t kFirstPart = 1024;

}  // namespace

Result<std::optional<bool>> TurnReader::says_at_least(std::int64_t note_id, std::uint64_t enough) {
  STORE_TRY(size, body_part_.open(note_id));
  if (!size) {
    // Read as every other read of the turns does.
    STORE_TRY(turns, kept(note_id));
    if (!turns || turns->size() == 0) return std::optional<bool>();
    std::uint64_t said = 0;
    for (std::size_t i = 0; i < turns->size() && said < enough; ++i)
      said += count_text_words(turns->text(i));
    return std::optional<bool>(said >= enough);
  }
  STORE_TRY(layout, load_kept_layout(*kept_, note_id, *size));
  if (!layout || layout->size() == 0) return std::optional<bool>();
  // part_ holds the body from the turns' start on, read in doubling steps as far as needed.
  const auto from = static_cast<std::size_t>(layout->said_bytes);
  const std::size_t most = *size - from;
  part_.clear();
  std::uint64_t said = 0;
  for (std::size_t i = 0; i < layout->size(); ++i) {
    const std::size_t begin = layout->offsets[i];
    const std::size_t end = layout->offsets[i + 1] - 1;
    while (part_.size() < end) {
      if (part_.size() > begin &&
          said + count_text_words(whole_characters(std::string_view(part_).substr(begin))) >=
              enough)
        return std::optional<bool>(true);
      const std::size_t to = std::min(most, std::max(2 * part_.size(), kFirstPart));
      STORE_CHECK(body_part_.append(from + part_.size(), from + to, part_));
    }
    said += count_text_words(std::string_view(part_).substr(begin, end - begin));
    if (said >= enough) return std::optional<bool>(true);
  }
  return std::optional<bool>(false);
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
