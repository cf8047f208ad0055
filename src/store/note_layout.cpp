// Rebuilding notes in its current layout. SQLite can neither reorder columns nor make an id
// AUTOINCREMENT in place, so an older table is copied into a new one, which then takes its
// name.
#include "store/note_layout.h"

#include <set>
#include <string>
#include <vector>

#include "records/summary.h"
#include "store/library.h"

namespace vesko::store {

namespace {

struct OldColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
};

Result<std::vector<OldColumn>> notes_columns(sqlite3* db) {
  Stmt s(db, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('notes')");
  if (!s.ok()) return err(s.error());
  std::vector<OldColumn> out;
  for (;;) {
    STORE_TRY(row, s.step());
    if (!row) return out;
    OldColumn c;
    STORE_TRY(name, s.text(0));
    STORE_TRY(type, s.text(1));
    STORE_TRY(not_null, s.int64(2));
    STORE_TRY(dflt, s.opt_text(3));
    c.name = std::move(name);
    c.type = std::move(type);
    c.not_null = not_null != 0;
    c.default_value = std::move(dflt);
    out.push_back(std::move(c));
  }
}

std::set<std::string> layout_names() {
  std::set<std::string> out;
  std::string_view rest = kNotesTableColumns;
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
    std::size_t space = rest.find(' ');
    out.emplace(rest.substr(0, space));
    std::size_t next = rest.find(",\n");
    rest = next == rest.npos ? std::string_view() : rest.substr(next + 2);
  }
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Every note's digest and stems made from its columns; its full-text body is already there.
Status index_all(sqlite3* db) {
  std::vector<std::int64_t> ids;
  {
    Stmt s(db, "SELECT id FROM notes");
    if (!s.ok()) return err(s.error());
    for (;;) {
      STORE_TRY(row, s.step());
      if (!row) break;
      STORE_TRY(id, s.int64(0));
      ids.push_back(id);
    }
  }
  const std::string sql = "SELECT " + std::string(kNoteColumns) + " FROM notes WHERE id = ?1";
  for (std::int64_t id : ids) {
    Stmt s(db, sql);
    if (!s.ok()) return err(s.error());
    s.bind(id);
    STORE_TRY(row, s.step());
    if (!row) continue;
    STORE_TRY(note, note_from_row(s));
    STORE_CHECK(write_note_stems(db, note));
    STORE_CHECK(write_note_digest(db, note));
  }
  return {};
}

}  // namespace

Status write_note_digest(sqlite3* db, const Note& note) {
  return run(db, "UPDATE notes SET speakers = ?1, lead = ?2 WHERE id = ?3",
             write_strings(distinct_speakers(note.segments)),
             note_snippet("", std::nullopt, note.segments), note.id);
}

Status write_note_stems(sqlite3* db, const Note& note) {
  STORE_CHECK(run(db, "DELETE FROM notes_stems WHERE rowid = ?1", note.id));
  return run(db, "INSERT INTO notes_stems(rowid, stems) VALUES (?1, ?2)", note.id,
             note_stems(note));
}

Status migrate_notes_layout(sqlite3* db) {
  STORE_TRY(done, query_exists(db,
                               "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                               "'notes' AND sql LIKE '%AUTOINCREMENT%'"));
  if (done) return {};
  STORE_TRY(old, notes_columns(db));
  const std::set<std::string> known = layout_names();
  std::string definition = std::string(kNotesTableColumns);
  std::string kept;
  // A column this layout doesn't know (one added by a later version of the program that was
  // then replaced by this one) keeps its definition, after the layout's own.
  for (const auto& c : old) {
    if (!kept.empty()) kept += ", ";
    kept += quoted_name(c.name);
    if (known.count(c.name)) continue;
    definition += ",\n  " + quoted_name(c.name) + " " + c.type;
    if (c.not_null) definition += " NOT NULL";
    if (c.default_value) definition += " DEFAULT " + *c.default_value;
  }
  STORE_CHECK(exec(db, "DROP TABLE IF EXISTS notes_rebuilt"));
  STORE_CHECK(exec(db, ("CREATE TABLE notes_rebuilt (\n  " + definition + "\n)").c_str()));
  STORE_CHECK(exec(
      db, ("INSERT INTO notes_rebuilt (" + kept + ") SELECT " + kept + " FROM notes").c_str()));
  STORE_CHECK(exec(db, "DROP TABLE notes"));
  STORE_CHECK(exec(db, "ALTER TABLE notes_rebuilt RENAME TO notes"));
  STORE_CHECK(exec(db, "CREATE INDEX IF NOT EXISTS notes_created ON notes(created_ms)"));
  // The copy leaves the sequence at the highest id still present; a queued import may name a
  // note made later and deleted since.
  STORE_CHECK(exec(db,
                   "DELETE FROM sqlite_sequence WHERE name = 'notes'; "
                   "INSERT INTO sqlite_sequence (name, seq) SELECT 'notes', max("
                   "COALESCE((SELECT max(id) FROM notes), 0), "
                   "COALESCE((SELECT max(note_id) FROM import_queue), 0))"));
  return index_all(db);
}

}  // namespace vesko::store
