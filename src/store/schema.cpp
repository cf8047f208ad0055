// Opening history.db: pragmas, the ulower function, the schema, the orphan purges and the
// migrations, all run at every open. Every statement is of the "IF NOT EXISTS" kind and every
// migration looks before it adds, so an open that stopped half-way is finished by the next one
// and a second open changes nothing.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/folders.h"
#include "store/entry_words.h"
#include "store/history.h"
#include "store/layout_update.h"
#include "store/library.h"
#include "store/note_index.h"
#include "store/note_layout.h"
#include "store/note_tags.h"
#include "store/schema.h"
#include "store/stop.h"
#include "store/voices.h"
#include "store/word_search.h"

namespace vesko::store {

namespace {

constexpr const char* kEntries = R"sql(
CREATE TABLE IF NOT EXISTS entries (
  id INTEGER PRIMARY KEY,
  created_ms INTEGER NOT NULL,
  kind TEXT NOT NULL DEFAULT 'dictation',
  text TEXT NOT NULL,
  seconds REAL,
  language TEXT,
  app TEXT,
  audio_path TEXT
);
CREATE INDEX IF NOT EXISTS entries_created ON entries(created_ms);
CREATE VIRTUAL TABLE IF NOT EXISTS entries_fts
  USING fts5(text, content='entries', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS entries_ai AFTER INSERT ON entries BEGIN
  INSERT INTO entries_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS entries_ad AFTER DELETE ON entries BEGIN
  INSERT INTO entries_fts(entries_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER IF NOT EXISTS entries_au AFTER UPDATE OF text ON entries BEGIN
  INSERT INTO entries_fts(entries_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO entries_fts(rowid, text) VALUES (new.id, new.text);
END;
)sql";

constexpr const char* kNotes = R"sql(
CREATE INDEX IF NOT EXISTS notes_created ON notes(created_ms);
CREATE TABLE IF NOT EXISTS deleted_recordings (fingerprint TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS import_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL,
  stage TEXT NOT NULL DEFAULT 'file',
  note_id INTEGER
);
CREATE TABLE IF NOT EXISTS import_pause (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  reason TEXT NOT NULL,
  until_ms INTEGER NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(body, tokenize='trigram');
-- The distinct word stems of each note, for questions: whole words, found by the index. Stems
-- hold only letters and digits, which the ascii tokenizer keeps whole (every non-ASCII
-- character is part of a token), so each stem is one token.
CREATE VIRTUAL TABLE IF NOT EXISTS notes_stems USING fts5(stems, tokenize='ascii', detail='none');
)sql";

constexpr const char* kTodos = R"sql(
CREATE TABLE IF NOT EXISTS todo_done (
  note_id INTEGER NOT NULL,
  key TEXT NOT NULL,
  done_ms INTEGER NOT NULL,
  PRIMARY KEY (note_id, key)
);
CREATE TABLE IF NOT EXISTS todo_mine (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL,
  task TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  done_ms INTEGER
);
CREATE INDEX IF NOT EXISTS todo_mine_note ON todo_mine(note_id);
)sql";

constexpr const char* kVoices = R"sql(
CREATE TABLE IF NOT EXISTS note_voices (
  id INTEGER PRIMARY KEY,
  note_id INTEGER NOT NULL,
  speaker TEXT NOT NULL,
  label TEXT NOT NULL,
  seconds REAL NOT NULL,
  embedding BLOB NOT NULL,
  named_ms INTEGER,
  recognized INTEGER NOT NULL DEFAULT 0,
  suggestion TEXT,
  kept_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS note_voices_note ON note_voices(note_id);
CREATE INDEX IF NOT EXISTS note_voices_speaker ON note_voices(speaker);
)sql";

// Deleting from an index would otherwise leave the old trigrams on disk, enough to rebuild
// the text, until a later merge. Where the option is missing, deletes merge the index
// themselves (forget_deleted_text).
Status set_secure_delete(sqlite3* db, const char* fts_table) {
  if (!fts_secure_delete_available()) return {};
  std::string sql = std::string("INSERT INTO ") + fts_table + "(" + fts_table +
                    ", rank) VALUES ('secure-delete', 1)";
  return exec(db, sql.c_str());
}

constexpr int kBusyTimeoutMs = 5000;

// Switching a new file to the write-ahead log needs it to itself, and SQLite answers "database
// is locked" at once, without the busy wait, while the other process is opening the same new
// file. That is waited out here like any other lock, up to the busy time-out.
Status set_wal_mode(sqlite3* db) {
  constexpr auto kPause = std::chrono::milliseconds(10);
  for (int waited = 0;; waited += static_cast<int>(kPause.count())) {
    auto s = exec(db, "PRAGMA journal_mode = WAL;");
    int code = sqlite3_errcode(db) & 0xff;
    if (s || (code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) return s;
    std::this_thread::sleep_for(kPause);
  }
}

struct MigratedColumn {
  const char* name;
  const char* definition;
};

// The changes of layout that copy a table, in the order they were made.
const LayoutStep kLayoutSteps[] = {kNotesLayoutStep, kNoteTagsLayoutStep, kKeptTurnsLayoutStep};

constexpr MigratedColumn kNotesColumns[] = {
    {"summary_server_id", "TEXT"},
    {"bookmarks", "TEXT NOT NULL DEFAULT '[]'"},
    {"state", "TEXT NOT NULL DEFAULT 'done'"},
    {"server_session", "TEXT"},
    {"imported", "TEXT"},
    {"import_hash", "TEXT"},
};

}  // namespace

Status purge_orphan_todos(const Connection& c) {
  sqlite3* db = c.get();
  int removed = 0;
  for (const char* table : {"todo_done", "todo_mine"}) {
    std::string sql =
        std::string("DELETE FROM ") + table + " WHERE note_id NOT IN (SELECT id FROM notes)";
    if (auto s = exec(db, sql.c_str()); !s) return s;
    removed += sqlite3_changes(db);
  }
  if (removed > 0) return checkpoint_wal(c);
  return {};
}

Status migrate_notes_columns(sqlite3* db) {
  for (const auto& col : kNotesColumns) {
    auto has =
        query_exists(db, "SELECT 1 FROM pragma_table_info('notes') WHERE name = ?1", col.name);
    if (!has) return err(std::move(has).error());
    if (*has) continue;
    std::string sql =
        std::string("ALTER TABLE notes ADD COLUMN ") + col.name + " " + col.definition;
    if (auto s = exec(db, sql.c_str()); !s) return s;
  }
  return {};
}

namespace {

// The migrations that follow the layout steps, in their transaction.
Status migrate_after_layout(sqlite3* db) {
  // After the columns it reads are there; a file that lacks it makes it in one pass.
  STORE_CHECK(exec(db, kUnsummarizedIndex));
  STORE_CHECK(migrate_note_index(db));
  STORE_CHECK(add_kept_ms_column(db));
  STORE_CHECK(migrate_entry_words(db));
  return purge_orphan_voices(db);
}

}  // namespace

Result<Connection> open_store(const std::string& path, const UpdateWatcher* watcher) {
  // The library is the user's alone: its folder 0700 and the file 0600 before SQLite creates
  // it (the log and shared-memory files take the database file's mode).
  const bool on_disk = !path.empty() && path != ":memory:" && !path.starts_with("file:");
  auto folder = std::filesystem::path(path).parent_path();
  if (on_disk && !folder.empty())
    if (auto made = folders::make_private_folder(folder); !made)
      return err(std::move(made).error());
  if (on_disk)
    if (auto file = folders::open_private_file(path, true); !file)
      return err(std::move(file).error());

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection c{DbHandle(raw), {}};
  if (rc != SQLITE_OK) return err(raw ? db_error(raw) : std::string(sqlite3_errstr(rc)));
  sqlite3* db = c.get();
  const char* name = sqlite3_db_filename(db, "main");
  c.wal_key = name ? name : "";

  set_busy_wait(db, kBusyTimeoutMs);
  if (auto s = set_wal_mode(db); !s) return err(std::move(s).error());
  if (auto s = exec(db, "PRAGMA secure_delete = ON;"); !s) return err(std::move(s).error());
  // A search reads the full-text index, the turns' places and the to-do rows of the notes it
  // shows: with the default cache of 2 MB most of those pages come from the file again each
  // time. Pages are only taken as they are read.
  if (auto s = exec(db, "PRAGMA cache_size = -16384;"); !s) return err(std::move(s).error());
  if (auto s = register_ulower(db); !s) return err(std::move(s).error());
  if (auto s = register_turn_hits(db); !s) return err(std::move(s).error());
  watch_for_stop(db);
  watch_note_changes(c);

  // The schema, and then the migrations, each run as one immediate transaction: a new file
  // takes two commits instead of one per statement, and the other process, opening the same
  // file at the same moment, waits for the whole batch instead of finding a column missing
  // that this one is about to add (its own ALTER would then fail). A failed batch is rolled
  // back whole and run again by the next open.
  auto schema = [&]() -> Status {
    STORE_CHECK(exec(db, kEntries));
    STORE_CHECK(set_secure_delete(db, "entries_fts"));
    STORE_TRY(had_notes, query_exists(db,
                                      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                      "name = 'notes'"));
    const std::string notes =
        "CREATE TABLE IF NOT EXISTS notes (\n  " + std::string(kNotesTableColumns) + "\n);";
    STORE_CHECK(exec(db, notes.c_str()));
    // A new file has its tag table from the start; an older one gets it as a layout step.
    if (!had_notes) STORE_CHECK(make_note_tags(db));
    STORE_CHECK(exec(db, kNotes));
    STORE_CHECK(set_secure_delete(db, "notes_fts"));
    STORE_CHECK(set_secure_delete(db, "notes_stems"));
    STORE_CHECK(exec(db, kTodos));
    return exec(db, kVoices);
  };
  if (auto s = immediate(db, schema); !s) return err(std::move(s).error());

  if (auto s = purge_orphan_todos(c); !s) return err(std::move(s).error());
  if (auto s = update_layout(c, kLayoutSteps, migrate_notes_columns, migrate_after_layout, watcher);
      !s)
    return err(std::move(s).error());
  return c;
}

}  // namespace vesko::store
