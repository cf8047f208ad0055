// Reading and writing note rows.
#include "store/library.h"

#include <fmt/core.h>

#include "base/text.h"
#include "store/bookmarks.h"
#include "store/kept_turns.h"
#include "store/note_index.h"
#include "store/note_layout.h"
#include "store/rows.h"
#include "store/text_rules.h"
#include "store/todos.h"
#include "store/voices.h"

namespace vesko::store {

namespace {

// A JSON column that doesn't read gives the empty value: a damaged column must never make the
// note unreadable. Only a column of the wrong SQL kind fails.
template <class T, class Read>
Result<T> json_column(const Stmt& row, int col, Read read) {
  STORE_TRY(text, row.text(col));
  auto v = read(text);
  if (!v) return T{};
  return std::move(*v);
}

}  // namespace

Result<Note> note_from_row(const Stmt& row) {
  Note n;
  STORE_TRY(id, row.int64(0));
  STORE_TRY(created, row.int64(1));
  STORE_TRY(title, row.text(2));
  STORE_TRY(seconds, row.real(3));
  // Taken as a view, since a transcript stored as JSON can be long; it is used up by the next
  // line, before the statement moves on.
  STORE_TRY(stored_segments, row.text_view(4));
  // When the stored text is empty the turns come from the note's layout and body, which is why the
  // id and the row's own connection are passed along.
  STORE_TRY(segments, read_transcript(sqlite3_db_handle(row.raw()), id, stored_segments));
  STORE_TRY(my_notes, row.text(5));
  STORE_TRY(tags, json_column<std::vector<std::string>>(row, 6, read_strings));
  STORE_TRY(audio, row.opt_text(7));
  STORE_TRY(transcript, row.opt_text(8));
  STORE_TRY(error, row.opt_text(9));
  STORE_TRY(summary_text, row.opt_text(10));
  STORE_TRY(pending, row.int64(11));
  STORE_TRY(bookmarks, json_column<std::vector<Bookmark>>(row, 12, read_bookmarks));
  STORE_TRY(state, row.text(13));
  STORE_TRY(imported, row.opt_text(14));
  n.id = id;
  n.created_ms = created;
  n.title = std::move(title);
  n.seconds = seconds;
  n.segments = std::move(segments);
  n.my_notes = std::move(my_notes);
  n.tags = std::move(tags);
  n.audio_path = std::move(audio);
  n.transcript_path = std::move(transcript);
  n.error = std::move(error);
  // A summary that doesn't parse leaves n.summary unset, just as a NULL column does;
  // check_note_columns is what tells the two apart.
  if (summary_text) {
    if (auto s = read_summary(*summary_text)) n.summary = std::move(*s);
  }
  n.summary_pending = pending != 0;
  n.bookmarks = std::move(bookmarks);
  n.state = parse_note_state(state);
  n.imported = std::move(imported);
  return n;
}

// The ids are gathered before the first call of `f`, so the walk over the table is not open while
// `f` works. With ids 1, 2 and 3, if `f` deletes note 3 while on note 1, the later step for 3
// finds no row and it is passed over. The first error from `f` ends the loop.
Status for_each_note_row(sqlite3* db, const std::function<Status(const Stmt& row)>& f) {
  std::vector<std::int64_t> ids;
  STORE_CHECK(each_row(db, "SELECT id FROM notes", [&](Stmt& r) -> Status {
    STORE_TRY(id, r.int64(0));
    ids.push_back(id);
    return {};
  }));
  Stmt s(db, "SELECT " + std::string(kNoteColumns) + " FROM notes WHERE id = ?1");
  if (!s.ok()) return err(s.error());
  for (std::int64_t id : ids) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this has to
    // come before the bind.
    s.reset();
    s.bind(id);
    STORE_TRY(row, s.step());
    if (row) STORE_CHECK(f(s));
  }
  s.reset();
  return {};
}

Result<std::optional<Note>> load_note(sqlite3* db, std::int64_t id) {
  std::optional<Note> note;
  {
    Stmt s(db, "SELECT " + std::string(kNoteColumns) + " FROM notes WHERE id = ?1");
    if (!s.ok()) return err(s.error());
    s.bind(id);
    STORE_TRY(row, s.step());
    // An unknown id is an empty result, not an error.
    if (!row) return std::optional<Note>();
    STORE_TRY(n, note_from_row(s));
    note = std::move(n);
  }
  STORE_CHECK(load_note_todos(db, *note));
  STORE_TRY(voices, read_note_voices(db, id));
  note->voices = std::move(voices);
  return note;
}

// Loading puts an empty value in place of a column that doesn't parse, so saving such a note would
// overwrite the damaged text with that empty value. This reads the same columns strictly and fails
// on the first unreadable one. A note that doesn't exist passes.
Status check_note_columns(sqlite3* db, std::int64_t id) {
  Stmt s(db, "SELECT segments, tags, summary, bookmarks FROM notes WHERE id = ?1");
  if (!s.ok()) return err(s.error());
  s.bind(id);
  STORE_TRY(row, s.step());
  if (!row) return {};
  struct Column {
    const char* what;
    bool readable;
  };
  STORE_TRY(segments, s.text_view(0));
  STORE_TRY(transcript, transcript_readable(db, id, segments));
  STORE_TRY(tags, s.text(1));
  STORE_TRY(summary, s.opt_text(2));
  STORE_TRY(bookmarks, s.text(3));
  const Column columns[] = {
      {"transcript", transcript},
      {"tags", read_strings(tags).ok()},
      {"summary", !summary || read_summary(*summary).ok()},
      {"bookmarks", read_bookmarks(bookmarks).ok()},
  };
  for (const Column& c : columns)
    if (!c.readable)
      return err(fmt::format(
          "This note's stored {} can't be read, so Vesko won't change the note and keeps what "
          "is stored as it is.",
          c.what));
  return {};
}

Result<std::optional<Note>> get_note(History& h, std::int64_t id) {
  return h.run([&](Connection& c) { return load_note(c.get(), id); });
}

// Makes several writes that belong together, so the caller holds the transaction, as insert_note
// does. The caller's note is left untouched: normalizing and the new id go to a copy.
Result<std::int64_t> insert_note_row(sqlite3* db, const Note& note) {
  Note n = note;
  normalize_note(n);
  STORE_CHECK(run(db,
                  "INSERT INTO notes (created_ms, title, seconds, segments, my_notes, tags, "
                  "audio_path, transcript_path, error, summary, bookmarks, state, imported) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                  n.created_ms, n.title, n.seconds, transcript_column(n), n.my_notes,
                  write_strings(n.tags), n.audio_path, n.transcript_path, n.error,
                  summary_json(n.summary), bookmarks_json(n.bookmarks),
                  std::string(to_string(n.state)), n.imported));
  // Must be read before reindex_note, whose own inserts would change the connection's last rowid.
  n.id = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
  // Not only for search: when transcript_column gave an empty string, the turns' texts are kept in
  // the body written here.
  STORE_CHECK(reindex_note(db, n));
  return n.id;
}

Result<std::int64_t> insert_note(History& h, const Note& note) {
  return h.run([&](Connection& c) {
    return immediate(c.get(), [&] { return insert_note_row(c.get(), note); });
  });
}

Result<std::int64_t> insert_imported_note(History& h, const Note& note,
                                          const std::string& import_hash) {
  return h.run([&](Connection& c) {
    return immediate(c.get(), [&]() -> Result<std::int64_t> {
      // The row and its import hash share one transaction, so no other connection sees the
      // imported note without its hash.
      STORE_TRY(id, insert_note_row(c.get(), note));
      STORE_CHECK(run(c.get(), "UPDATE notes SET import_hash = ?1 WHERE id = ?2", import_hash, id));
      return id;
    });
  });
}

// Replaces the body whole; for a new note the delete matches nothing. The places in turn_layout
// count into this text, so a body changed without its layout no longer fits it.
Status write_note_body(sqlite3* db, std::int64_t note_id, const std::string& body) {
  STORE_CHECK(run(db, "DELETE FROM notes_fts WHERE rowid = ?1", note_id));
  return run(db, "INSERT INTO notes_fts(rowid, body) VALUES (?1, ?2)", note_id, body);
}

// Needs the note with its full transcript: the body is rebuilt from it, and may be the only place
// the turns' texts are stored. The index is given the very string that was stored, so that places
// and text agree.
Status reindex_note(sqlite3* db, const Note& note) {
  const std::string body = note_body(note);
  STORE_CHECK(write_note_body(db, note.id, body));
  STORE_CHECK(write_note_stems(db, note));
  STORE_CHECK(write_note_index(db, note, body));
  return write_note_digest(db, note);
}

// `summarized` holds the turns the summary was made from. Speakers may have been renamed since, so
// turns are paired by position and each changed name is carried into the summary: "Speaker 1" then
// and "Host" now gives one rename.
Result<Note> write_note_summary(sqlite3* db, Note note, const NoteSummary& summary,
                                const std::vector<Segment>& summarized) {
  NoteSummary copy = summary;
  Renames renames;
  // Turns past the end of the shorter list have no counterpart and are ignored.
  std::size_t n = std::min(note.segments.size(), summarized.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& now = note.segments[i].speaker;
    const auto& then = summarized[i].speaker;
    if (!now || !then || *now == *then) continue;
    bool known = false;
    // The first pairing of an old name wins: if "Speaker 1" is now "Host" in turn 0 and "Guest" in
    // turn 4, the summary says "Host".
    for (const auto& r : renames) known = known || r.first == *then;
    if (!known) renames.emplace_back(*then, *now);
  }
  rename_speaker_in_summary(copy, renames);
  // Only a blank title is filled in, so one already there is kept. This comes before `copy` is
  // moved into the note.
  if (trim_white_space(note.title).empty())
    note.title = std::string(first_chars(trim_white_space(copy.title), kMaxTitleChars));
  note.summary = std::move(copy);
  prune_suggested_tags(note);
  note.summary_pending = false;
  STORE_CHECK(
      run(db, "UPDATE notes SET title = ?1, summary = ?2, summary_server_id = NULL WHERE id = ?3",
          note.title, summary_json(note.summary), note.id));
  STORE_CHECK(reindex_note(db, note));
  STORE_CHECK(load_note_todos(db, note));
  return note;
}

}  // namespace vesko::store
