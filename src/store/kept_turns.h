// A note's transcript is kept once: its turns' texts are the last part of the note's full-text
// body, which notes_fts stores anyway, joined by single spaces. Beside the body, turn_layout
// keeps where each turn's text starts in it (in bytes, to cut it out, and in characters, to place
// the index's matches), each turn's times and its speaker. `notes.segments` is then empty; it
// holds the transcript as JSON only where the turns can't be kept: a note with more turns than
// the index keeps (kMaxIndexedTurns), or whose text runs past what the layout can count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/sql.h"

namespace vesko::store {

// A note's turns as turn_layout keeps them, each blob in the machine's byte order.
struct TurnBlobs {
  std::int64_t said_from = 0;   // the character where the turns' part of the body starts
  std::string starts;           // u32 per kept turn: its first character, from said_from
  std::int64_t said_bytes = 0;  // the byte where the turns' part of the body starts
  // u32 per kept turn and one more: where each starts, in bytes from said_bytes; a turn ends one
  // byte (the joining space) before the next begins.
  std::string bytes;
  std::string times;  // two f64 per kept turn: start and end
  std::string names;  // the note's speakers in order of first appearance: u32 length, then bytes
  std::string who;    // u32 per kept turn: 0 for none, else its speaker's place in `names` from 1
};

// The layout of the note's first `kept` turns in `body` (its note_body); none when the turns'
// part of the body is too long to count in the blobs' numbers.
std::optional<TurnBlobs> turn_blobs(const Note& note, std::string_view body, std::size_t kept);

// What notes.segments holds for the note: empty when every turn reads from its layout, else the
// transcript as JSON. Every writer of notes.segments writes this.
std::string transcript_column(const Note& note);

// The kept turns of one note, read out of its layout and body; every text is a view of `body`.
struct KeptTurns {
  std::string body;
  std::int64_t said_bytes = 0;
  std::vector<std::uint32_t> offsets;  // kept + 1
  std::vector<double> times;           // 2 per kept turn
  std::vector<std::string> names;
  std::vector<std::uint32_t> who;

  std::size_t size() const { return who.size(); }
  std::string_view text(std::size_t i) const;
  std::optional<std::string> speaker(std::size_t i) const;
  double start(std::size_t i) const { return times[2 * i]; }
  double end(std::size_t i) const { return times[2 * i + 1]; }
};

// The layout's blobs read against a body of `body_bytes` bytes, every place checked to fall
// inside it; an error when they don't fit together (a damaged row). `body` is left empty, for a
// reader that takes only the part of the body it needs.
Result<KeptTurns> read_kept_layout(std::size_t body_bytes, std::int64_t said_bytes,
                                   std::string_view bytes, std::string_view times,
                                   std::string_view names, std::string_view who);

// The same against the body itself, kept with the turns.
Result<KeptTurns> read_kept_turns(std::string body, std::int64_t said_bytes, std::string_view bytes,
                                  std::string_view times, std::string_view names,
                                  std::string_view who);

// The note's transcript from `stored`, its notes.segments: the JSON it holds, or when empty its
// kept turns. Stored JSON that doesn't read gives no turns, as every JSON column of a note does.
// Every read of a note's transcript goes through here.
Result<std::vector<Segment>> read_transcript(sqlite3* db, std::int64_t note_id,
                                             std::string_view stored);

// Whether read_transcript reads `stored` as it was written (not as an empty transcript in place
// of what doesn't read).
Result<bool> transcript_readable(sqlite3* db, std::int64_t note_id, std::string_view stored);

// The note's kept turns; none when it has no layout with its turns' texts, or one that doesn't
// fit its body. The second form reads with statements of kKeptTurnsSql and kNoteBodySql.
Result<std::optional<KeptTurns>> load_kept_turns(sqlite3* db, std::int64_t note_id);
inline constexpr const char* kKeptTurnsSql =
    "SELECT said_bytes, bytes, times, names, who FROM turn_layout WHERE note_id = ?1 AND bytes "
    "IS NOT NULL";
inline constexpr const char* kNoteBodySql = "SELECT body FROM notes_fts WHERE rowid = ?1";
Result<std::optional<KeptTurns>> load_kept_turns(Stmt& layout, Stmt& body, std::int64_t note_id);

// The layout of the note's kept turns as load_kept_turns reads it, checked against a body of
// `body_bytes` bytes, with the body left unread; none where load_kept_turns gives none for a
// body of that size. Reads with a statement of kKeptTurnsSql.
Result<std::optional<KeptTurns>> load_kept_layout(Stmt& layout, std::int64_t note_id,
                                                  std::size_t body_bytes);

// A note's full-text body read a part at a time, for a reader that needs only its first turns:
// a read of the body through notes_fts loads all of it, megabytes for a long meeting. The body
// is read where FTS5 keeps the text it indexes, the column c0 of its content table
// notes_fts_content (the layout of FTS5's shadow tables is part of its documentation). One
// handle is moved from note to note; it holds a read open on the file, so the reader lives no
// longer than the read transaction of the operation that made it.
class BodyReader {
 public:
  explicit BodyReader(sqlite3* db) : db_(db) {}
  // Opens the body of `note_id`: its size in bytes. None when the note has no text body there,
  // which the ordinary read of kNoteBodySql then tells apart.
  Result<std::optional<std::size_t>> open(std::int64_t note_id);
  // Appends the bytes [from, to) of the body last opened to `out`.
  Status append(std::size_t from, std::size_t to, std::string& out);

 private:
  static constexpr const char* kBodyTable = "notes_fts_content";
  static constexpr const char* kBodyColumn = "c0";
  struct Close {
    void operator()(sqlite3_blob* b) const;
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_blob, Close> blob_;
};

}  // namespace vesko::store
