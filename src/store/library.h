// Note rows: how a row of `notes` reads into a Note (tolerating damaged JSON columns), how a
// new note is normalised and written, the full-text body notes_fts keeps for each note, the
// write of a finished summary, and the text helpers the other note writes share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/history.h"
#include "store/sql.h"

namespace vesko::store {

// Every read of whole notes selects exactly these expressions and reads them with
// note_from_row.
inline constexpr std::string_view kNoteColumns =
    "id, created_ms, title, seconds, segments, my_notes, tags, audio_path, transcript_path, "
    "error, summary, summary_server_id IS NOT NULL, bookmarks, state, imported";

// The notes the summary batch may write, newest first (notes_without_summary, which repeats
// its condition word for word): made with the notes table and again whenever it is rebuilt. A
// summary that doesn't read as JSON counts as none, and never fails a write of its note.
inline constexpr const char* kUnsummarizedIndex =
    "CREATE INDEX IF NOT EXISTS notes_unsummarized ON notes(created_ms DESC, id DESC) "
    "WHERE summary_server_id IS NULL AND COALESCE(CASE WHEN json_valid(summary) THEN "
    "json_extract(summary, '$.summary') END, '') = ''";

inline constexpr std::size_t kMaxTitleChars = 200;

// Pairs (from, to) applied in one pass by replace_whole_words.
using Renames = std::vector<std::pair<std::string, std::string>>;

// "recording", "unprocessed", "recovering", "partial"; any other text reads as done.
NoteState parse_note_state(std::string_view text);

// One row of kNoteColumns. JSON columns that don't read give an empty list or no summary; a
// column of the wrong SQL kind fails the read. todos and voices are left empty.
Result<Note> note_from_row(const Stmt& row);

// Calls `f` with the row (kNoteColumns) of every note, read one note at a time, so that `f` may
// write the notes table: a walk of the table itself would meet the rows it changes.
Status for_each_note_row(sqlite3* db, const std::function<Status(const Stmt& row)>& f);

// The note with its to-dos and voices; none when no row has the id.
Result<std::optional<Note>> load_note(sqlite3* db, std::int64_t id);
Result<std::optional<Note>> get_note(History& h, std::int64_t id);

// Fails with a sentence for the person when a JSON column of note `id` (transcript, tags,
// summary, bookmarks) holds text that doesn't read. The note then reads with that column
// empty, so writing it back would replace what was stored by nothing: every change of an
// existing note checks this first. No such row passes.
Status check_note_columns(sqlite3* db, std::int64_t id);

// Writes a new row from a normalised copy of the note (tags, bookmarks, suggested tags) and
// its full-text row; the given id, summary_pending, todos and voices are ignored. Runs inside
// the caller's transaction.
Result<std::int64_t> insert_note_row(sqlite3* db, const Note& note);
Result<std::int64_t> insert_note(History& h, const Note& note);
Result<std::int64_t> insert_imported_note(History& h, const Note& note,
                                          const std::string& import_hash);

// The seven parts of a note's searchable text joined by line feeds.
std::string note_body(const Note& note);
// Calls `f` on each text a question is matched against, in order: the title, the tags joined
// by spaces, my notes, the summary's text, key points and section items, each bookmark label,
// and for each turn its speaker (empty when it has none), a space and its text.
template <class F>
void for_each_question_text(const Note& note, F&& f) {
  f(std::string_view(note.title));
  std::string tags;
  for (const auto& t : note.tags) {
    if (!tags.empty()) tags.push_back(' ');
    tags += t;
  }
  f(std::string_view(tags));
  f(std::string_view(note.my_notes));
  if (note.summary) {
    f(std::string_view(note.summary->summary));
    for (const auto& k : note.summary->key_points) f(std::string_view(k));
    for (const auto& section : note.summary->sections)
      for (const auto& item : section.items) f(std::string_view(item.text));
  }
  for (const auto& b : note.bookmarks) f(std::string_view(b.label));
  std::string line;
  for (const auto& seg : note.segments) {
    line.clear();
    if (seg.speaker) line += *seg.speaker;
    line.push_back(' ');
    line += seg.text;
    f(std::string_view(line));
  }
}

// The distinct stems of the words a question is matched against (title, tags, my notes, the
// summary's text, key points and section items, bookmark labels, and each turn's speaker and
// text), joined by spaces: what notes_stems holds for the note.
std::string note_stems(const Note& note);
// Replaces the note's row in notes_fts with `body` (its note_body).
Status write_note_body(sqlite3* db, std::int64_t note_id, const std::string& body);
// Replaces the note's rows in notes_fts and notes_stems, and its transcript digest, with its
// current text.
Status reindex_note(sqlite3* db, const Note& note);

// Each speaker the first time it speaks.
std::vector<std::string> distinct_speakers(const std::vector<Segment>& segments);
// The list item's text: my notes, else the summary text, else the transcript; white space
// collapsed, at most 160 characters and "…".
std::string note_snippet(std::string_view my_notes, const std::optional<NoteSummary>& summary,
                         const std::vector<Segment>& segments);

std::optional<std::string> summary_json(const std::optional<NoteSummary>& summary);
std::string bookmarks_json(const std::vector<Bookmark>& bookmarks);
// The summary's suggested tags normalised, without those the note already has.
void prune_suggested_tags(Note& note);
// What every written row keeps: the tags and bookmarks normalised, then the suggested tags
// pruned against them.
void normalize_note(Note& note);
// One tag normalised; none when nothing of it survives.
std::optional<std::string> clean_tag(std::string_view tag);

// Stores a finished summary in a loaded note, carrying over speaker names given since the
// summary's transcript was taken, and fills a blank title from it. Runs inside the caller's
// transaction; the updated note is the result.
Result<Note> write_note_summary(sqlite3* db, Note note, const NoteSummary& summary,
                                const std::vector<Segment>& summarized);

// The transcript a summary is written from: the segments, or for an imported note without
// them the paragraphs of its my notes.
std::vector<Segment> note_transcript_text(const Note& note);

// Replaces whole words only: a from-text matches where no letter or digit stands right before
// or after it; of several matches at one place the longest wins (the last of equal ones).
// Replaced text is not scanned again.
std::string replace_whole_words(std::string_view text, const Renames& renames);

// Calls `f` on each written text of the summary: title, summary, key points, section items,
// and each action item's task, owner and due. Style, suggested tags and headings are not
// among them.
template <class F>
void for_each_summary_text(NoteSummary& summary, F&& f) {
  f(summary.title);
  f(summary.summary);
  for (auto& k : summary.key_points) f(k);
  for (auto& sec : summary.sections)
    for (auto& item : sec.items) f(item.text);
  for (auto& a : summary.action_items) {
    f(a.task);
    if (a.owner) f(*a.owner);
    if (a.due) f(*a.due);
  }
}

// replace_whole_words over each written text of the summary (for_each_summary_text).
void rename_speaker_in_summary(NoteSummary& summary, const Renames& renames);

}  // namespace vesko::store
