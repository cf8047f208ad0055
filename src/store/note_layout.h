// The layout of the notes table: the columns in the order lists and searches want them, the
// digest of each transcript kept beside it, and the rebuild that brings an older file to it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "records/rows.h"
#include "store/layout_update.h"
#include "store/sql.h"

namespace vesko::store {

// The columns of `notes`. Ids only grow (AUTOINCREMENT), so an id once given never names
// another note: an assistant holding a link to a deleted note, or work queued for it, can't
// reach a newer one. The transcript comes last: a row's columns are stored in order and
// `segments` spills over many pages, so every column read by lists, searches and the change
// watcher stands before it. `speakers` and `lead` are read instead of the transcript where only
// those are shown; `snippet` is the text a list row shows under its title (note_snippet of my
// notes, the summary and the transcript), kept so that a list parses neither the summary nor the
// transcript of any row.
inline constexpr std::string_view kNotesTableColumns =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  created_ms INTEGER NOT NULL,\n"
    "  title TEXT NOT NULL DEFAULT '',\n"
    "  seconds REAL NOT NULL DEFAULT 0,\n"
    "  my_notes TEXT NOT NULL DEFAULT '',\n"
    "  summary TEXT,\n"
    "  tags TEXT NOT NULL DEFAULT '[]',\n"
    "  audio_path TEXT,\n"
    "  transcript_path TEXT,\n"
    "  error TEXT,\n"
    "  summary_server_id TEXT,\n"
    "  bookmarks TEXT NOT NULL DEFAULT '[]',\n"
    "  state TEXT NOT NULL DEFAULT 'done',\n"
    "  server_session TEXT,\n"
    "  imported TEXT,\n"
    "  import_hash TEXT,\n"
    "  speakers TEXT NOT NULL DEFAULT '[]',\n"
    "  lead TEXT NOT NULL DEFAULT '',\n"
    "  snippet TEXT NOT NULL DEFAULT '',\n"
    "  segments TEXT NOT NULL DEFAULT '[]'";

// The digest of the note: the speakers of its transcript in order of first appearance, the
// snippet of what was said, and the snippet a list row shows. Written with every change of the
// note's texts (reindex_note).
Status write_note_digest(sqlite3* db, const Note& note);
// Replaces the note's row of notes_stems (note_stems).
Status write_note_stems(sqlite3* db, const Note& note);

// The layout step of the notes table (layout_update.h): brings a table of an older layout (ids
// reused, transcript before the other columns, no digest; or no list snippet) to
// kNotesTableColumns, keeping every row and every column it has, and keeps the id counter at the
// highest of the old counter, the highest id and the highest queued id, so a new note never takes
// the id of one deleted before.
extern const LayoutStep kNotesLayoutStep;

}  // namespace vesko::store
