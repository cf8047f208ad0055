// A library whose notes table is in the layout before the list snippet, with each turn's text
// kept in note_turns and the whole transcript again in the notes' `segments`, as the previous
// versions of the program left it: every other table is today's. Each note has
// `transcript_bytes` of transcript in one turn, indexed as those versions indexed it, and the
// newest note was deleted, so the id counter stands one above every id left (`notes` + 1).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/entries.h"
#include "store/history.h"

namespace vesko::testing_support {

inline void make_previous_layout(const std::string& path, int notes, int transcript_bytes) {
  {
    store::History h(path);
    auto opened = store::count_by_period(h, std::nullopt, std::nullopt, true);
    if (!opened) throw std::runtime_error(opened.error());
  }
  const std::string last = std::to_string(notes + 1);
  const std::string sql =
      "BEGIN;"
      "CREATE TABLE notes_previous (id INTEGER PRIMARY KEY AUTOINCREMENT, created_ms INTEGER NOT "
      "NULL, title TEXT NOT NULL DEFAULT '', seconds REAL NOT NULL DEFAULT 0, my_notes TEXT NOT "
      "NULL DEFAULT '', summary TEXT, tags TEXT NOT NULL DEFAULT '[]', audio_path TEXT, "
      "transcript_path TEXT, error TEXT, summary_server_id TEXT, bookmarks TEXT NOT NULL "
      "DEFAULT '[]', state TEXT NOT NULL DEFAULT 'done', server_session TEXT, imported TEXT, "
      "import_hash TEXT, speakers TEXT NOT NULL DEFAULT '[]', lead TEXT NOT NULL DEFAULT '', "
      "segments TEXT NOT NULL DEFAULT '[]');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      last +
      ") INSERT INTO notes_previous (id, created_ms, title, speakers, lead, segments) SELECT i, "
      "1700000000000 + i * 60000, 'Meeting ' || i, '[\"Ana\"]', 'what was said', "
      "'[{\"start\":0,\"end\":1,\"text\":\"' || hex(randomblob(" +
      std::to_string(transcript_bytes / 2) +
      ")) || '\",\"speaker\":\"Ana\"}]' FROM n;"
      "DELETE FROM notes_previous WHERE id = " +
      last +
      ";"
      "DROP TABLE notes;"
      "ALTER TABLE notes_previous RENAME TO notes;"
      "DROP TABLE turn_layout;"
      "CREATE TABLE note_turns (id INTEGER PRIMARY KEY, speaker TEXT, start REAL NOT NULL, "
      "text TEXT NOT NULL);"
      "CREATE TABLE turn_layout (note_id INTEGER PRIMARY KEY, said_from INTEGER NOT NULL, "
      "starts BLOB NOT NULL);"
      "INSERT INTO note_turns (id, speaker, start, text) SELECT id << 20, 'Ana', 0, "
      "json_extract(segments, '$[0].text') FROM notes;"
      // The body: the title, no tags, the speaker, no notes, summary or bookmarks, the turn.
      "INSERT INTO notes_fts (rowid, body) SELECT id, title || char(10, 10) || 'Ana' || "
      "char(10, 10, 10, 10) || json_extract(segments, '$[0].text') FROM notes;"
      "INSERT INTO turn_layout (note_id, said_from, starts) SELECT notes_fts.rowid, length(body) - "
      "length(json_extract(segments, '$[0].text')), x'00000000' FROM notes_fts JOIN notes ON "
      "notes.id = notes_fts.rowid;"
      "COMMIT;"
      "VACUUM;";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  char* msg = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  std::string error = msg ? msg : (rc == SQLITE_OK ? "" : sqlite3_errstr(rc));
  sqlite3_free(msg);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("making the previous layout: " + error);
}

}  // namespace vesko::testing_support
