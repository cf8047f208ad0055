// The tag table: made, kept by triggers on notes, and filled from the notes of an older file.
#include "store/note_tags.h"

namespace vesko::store {

namespace {

// Newest first within a tag, and at one moment the higher id first, as the notes' date index
// gives them. A note's tags are every text member of its stored list, as the lists by tag have
// always read them; a list that doesn't read as JSON holds none, instead of failing the write.
constexpr const char* kTable = R"sql(
CREATE TABLE IF NOT EXISTS note_tags (
  tag TEXT NOT NULL,
  note_created_ms INTEGER NOT NULL,
  note_id INTEGER NOT NULL,
  PRIMARY KEY (tag, note_created_ms, note_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS note_tags_note ON note_tags(note_id);
CREATE TRIGGER IF NOT EXISTS notes_tags_ai AFTER INSERT ON notes BEGIN
  INSERT OR IGNORE INTO note_tags (tag, note_created_ms, note_id)
    SELECT value, new.created_ms, new.id
    FROM json_each(CASE WHEN json_valid(new.tags) THEN new.tags ELSE '[]' END)
    WHERE type = 'text';
END;
CREATE TRIGGER IF NOT EXISTS notes_tags_au AFTER UPDATE OF tags, created_ms ON notes BEGIN
  DELETE FROM note_tags WHERE note_id = old.id;
  INSERT OR IGNORE INTO note_tags (tag, note_created_ms, note_id)
    SELECT value, new.created_ms, new.id
    FROM json_each(CASE WHEN json_valid(new.tags) THEN new.tags ELSE '[]' END)
    WHERE type = 'text';
END;
CREATE TRIGGER IF NOT EXISTS notes_tags_ad AFTER DELETE ON notes BEGIN
  DELETE FROM note_tags WHERE note_id = old.id;
END;
)sql";

// Counted a note at a time, whatever tags it holds.
constexpr const char* kFill = R"sql(
INSERT OR IGNORE INTO note_tags (tag, note_created_ms, note_id)
  SELECT t.value, n.created_ms, n.id
  FROM (SELECT id, created_ms, tags FROM notes WHERE layout_tick()) n,
    json_each(CASE WHEN json_valid(n.tags) THEN n.tags ELSE '[]' END) t
  WHERE t.type = 'text'
)sql";

Result<std::optional<std::uint64_t>> note_tags_due(sqlite3* db) {
  STORE_TRY(triggers, query_int(db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                "name IN ('notes_tags_ai', 'notes_tags_au', 'notes_tags_ad')"));
  STORE_TRY(current, query_exists(db,
                                  "SELECT 1 FROM pragma_table_info('note_tags') WHERE name = "
                                  "'note_created_ms'"));
  if (triggers == 3 && current) return std::optional<std::uint64_t>();
  STORE_TRY(rows, query_int(db, "SELECT count(*) FROM notes"));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(rows));
}

// Without its triggers the table may have missed any write since: it is made again whole, with
// its triggers.
Status fill_note_tags(sqlite3* db, UpdateTicker&) {
  STORE_CHECK(exec(db,
                   "DROP TRIGGER IF EXISTS notes_tags_ai; DROP TRIGGER IF EXISTS notes_tags_au; "
                   "DROP TRIGGER IF EXISTS notes_tags_ad; DROP TABLE IF EXISTS note_tags"));
  STORE_CHECK(make_note_tags(db));
  return exec(db, kFill);
}

}  // namespace

Status make_note_tags(sqlite3* db) {
  return exec(db, kTable);
}

// The old table's pages, if there was one, are taken again by the fill in the same
// transaction: nothing is left for a compaction to give back.
const LayoutStep kNoteTagsLayoutStep{"note_tags", &note_tags_due, &fill_note_tags, false};

}  // namespace vesko::store
