// Reading and upkeep of note_voices at open and when a note is loaded.
#include "store/voices.h"

#include "store/rows.h"

namespace vesko::store {

// Readies note_voices and loads one note's voices over the connection passed in, handing SQLite
// failures back as results. The column is added only when the schema lacks it, so running that
// step again changes nothing.
Status add_kept_ms_column(sqlite3* db) {
  auto has =
      query_exists(db, "SELECT 1 FROM pragma_table_info('note_voices') WHERE name = 'kept_ms'");
  if (!has) return err(std::move(has).error());
  if (*has) return {};
  // SQLite accepts a NOT NULL column on a table with rows only with a non-null default; rows
  // already there read 0.
  return exec(db, "ALTER TABLE note_voices ADD COLUMN kept_ms INTEGER NOT NULL DEFAULT 0");
}

Status purge_orphan_voices(sqlite3* db) {
  return exec(db, "DELETE FROM note_voices WHERE note_id NOT IN (SELECT id FROM notes)");
}

Result<std::vector<VoiceEntry>> read_note_voices(sqlite3* db, std::int64_t note_id) {
  // The named_ms test yields 0 or 1, never NULL, so column 4 always reads as an integer.
  Stmt s(db,
         "SELECT speaker, recognized, suggestion, label, named_ms IS NOT NULL FROM note_voices "
         "WHERE note_id = ?1 ORDER BY id");
  if (!s.ok()) return err(s.error());
  s.bind(note_id);
  return read_rows<VoiceEntry>(s, [](Stmt& r) -> Result<VoiceEntry> {
    VoiceEntry v;
    STORE_TRY(speaker, r.text(0));
    STORE_TRY(recognized, r.int64(1));
    STORE_TRY(suggestion, r.opt_text(2));
    STORE_TRY(label, r.text(3));
    STORE_TRY(named, r.int64(4));
    v.speaker = std::move(speaker);
    v.recognized = recognized != 0;
    v.suggestion = std::move(suggestion);
    v.label = std::move(label);
    v.named = named != 0;
    return v;
  });
}

}  // namespace vesko::store
