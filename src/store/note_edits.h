// Changes to a note row that already exists: the generic rewrite that sessions, recovery and
// import make, the user's own edits, a speaker's new name, the note's speaker voices, and the
// summaries the service writes. Each runs one immediate transaction that reads the note and
// writes it back, so no other writer (another task, or the "mcp" process) can slip in between.
// None emits an event or rewrites the Markdown file: the callers do both.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/history.h"
#include "store/library.h"
#include "store/sql.h"

namespace vesko::store {

inline constexpr std::size_t kMaxMyNotesChars = 200000;
inline constexpr std::size_t kMaxRecoveredTitleChars = 100;

// Loads note `id` inside "BEGIN IMMEDIATE" and hands it to `work(Note)`, which makes and
// writes its change and returns the note, or nothing to drop it. No such row: nothing, and the
// empty transaction is committed. A note with a JSON column that doesn't read is refused
// (check_note_columns) before `work` runs. A failure anywhere rolls back. The caller holds the
// lock.
template <class Work>
Result<std::optional<Note>> with_loaded_note(sqlite3* db, std::int64_t id, Work&& work) {
  return immediate(db, [&]() -> Result<std::optional<Note>> {
    STORE_TRY(loaded, load_note(db, id));
    if (!loaded) return std::optional<Note>();
    STORE_CHECK(check_note_columns(db, id));
    return work(std::move(*loaded));
  });
}

// The callers' changes: each edits the loaded note in place.
using NoteChange = std::function<void(Note&)>;

// Applies the change, normalises tags, bookmarks and suggested tags, and writes every column a
// change may touch. created_ms, the service ids, imported and import_hash are never written.
Result<std::optional<Note>> update_note(History& h, std::int64_t id, const NoteChange& change);

// The user's edits, each member that is present in the order title, myNotes, tags, addTags,
// removeTags, suggestedTags.
Result<std::optional<Note>> patch_note(History& h, std::int64_t id, const NotePatch& patch);

// What renaming a speaker does to the note's stored voices, inside the rename's transaction:
// the voice code's rename, bound by the caller. true when it deleted voice rows.
using VoiceRename =
    std::function<Result<bool>(sqlite3* db, std::int64_t note_id, const std::string& from,
                               const std::string& to, std::int64_t now_ms)>;

// Gives the speaker `from` (exact bytes) the name `to` in the segments, the summary and the
// title, moves the ticks of action items whose wording changed, and renames the voice rows.
// The returned note has its to-dos and voices read again. A checkpoint follows when voice rows
// were deleted.
Result<std::optional<Note>> rename_note_speaker(History& h, std::int64_t id,
                                                const std::string& from, const std::string& to,
                                                const VoiceRename& rename_voice);

// The process-wide lock that keeps a voice save from landing after voice recognition was
// switched off and every voice deleted. Taken before the store lock.
std::mutex& voices_lock();

// Writes the note's voice rows, inside the transaction: the voice code's store function bound
// to the voices and their matches. Its argument is the moment to keep them from.
using VoiceStore = std::function<Status(sqlite3* db, std::int64_t note_id, std::int64_t kept_ms)>;

// Under voices_lock: stores nothing while recognition is off; otherwise stores the voices
// when the note still exists, then checkpoints.
Status save_note_voices(History& h, std::int64_t id, const std::function<bool()>& recognition_on,
                        const VoiceStore& store);

// Whether the segments a summary was written from are still the note's transcript: same
// length, and equal text, start and end at every place. Speakers are not compared.
bool transcript_matches(const std::vector<Segment>& now, const std::vector<Segment>& summarized);

// A summary the service finished later than its session: written only while the note still
// waits for exactly `server_id`.
Result<std::optional<Note>> store_summary_if_pending(History& h, std::int64_t id,
                                                     const std::string& server_id,
                                                     const NoteSummary& summary,
                                                     const std::vector<Segment>& summarized);

// A summary written on demand: only into a note without one (or with blank text), none pending,
// whose transcript is still the one summarized.
Result<std::optional<Note>> store_written_summary(History& h, std::int64_t id,
                                                  const NoteSummary& summary,
                                                  const std::vector<Segment>& summarized);

// A summary rewritten in another style: none pending and the transcript unchanged. The note
// keeps the suggested tags of its old summary.
Result<std::optional<Note>> store_restyled_summary(History& h, std::int64_t id,
                                                   const NoteSummary& summary,
                                                   const std::vector<Segment>& summarized);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t now_ms_or_zero();

}  // namespace vesko::store
