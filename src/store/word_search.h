// The word search's one pass over the notes: the full-text index finds every note of the period
// holding all the words, in the order the search shows them, with where the words stand in each,
// and the notes themselves are read only for the rows that are shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/history.h"

namespace vesko::store {

// Whether the full-text index alone finds the notes holding these words: there is at least one,
// and each has three characters or more.
bool indexed_words(const std::vector<std::string>& words);

// What the word search needs of every note besides the full-text index: the newest-first order,
// the titles, and the to-dos' texts as the search compares them. A connection keeps it between
// searches and reads it again once anything has written to the file, on this connection or any
// other, so matching a word costs a walk of the index and no read of each note it finds.
struct NotesDigest {
  FileStamp stamp;  // the file it was read from
  struct Note {
    std::int64_t id = 0;
    std::int64_t created_ms = 0;
    std::uint32_t rank = 0;                  // its place newest first, then the higher id first
    std::uint32_t items = 0, items_end = 0;  // its action items in `item_at`
    std::uint32_t own = 0, own_end = 0;      // its own to-dos in `own`
  };
  std::vector<Note> notes;  // by id
  // The notes' titles, and each action item's task, owner, due date and note title lower-cased
  // as one text, each a piece of one text: note i's title is title_text[title_at[i],
  // title_at[i + 1]), likewise item i's text.
  std::string title_text;
  std::vector<std::uint32_t> title_at{0};
  std::string item_text;
  std::vector<std::uint32_t> item_at{0};
  struct Own {
    std::int64_t id = 0;     // its row in todo_mine
    std::uint32_t note = 0;  // in `notes`
    std::string task;        // lower-cased alone, as ulower does
    std::string text;        // with its note's title, as an action item's
  };
  std::vector<Own> own;

  // The note with this id; nothing when there is none.
  const Note* find(std::int64_t id) const;
  std::string_view title(const Note& n) const {
    return piece(title_text, title_at, static_cast<std::size_t>(&n - notes.data()));
  }
  std::string_view item(std::size_t i) const { return piece(item_text, item_at, i); }

 private:
  static std::string_view piece(const std::string& text, const std::vector<std::uint32_t>& at,
                                std::size_t i) {
    return std::string_view(text).substr(at[i], at[i + 1] - at[i]);
  }
};

// The rows this connection has written that the digest is made from, as SQLite's update hook
// reports them: notes by their id (the notes table and turn_layout, rewritten with every note's
// action items) and own to-dos by theirs. Past a few hundred only the overflow is noted.
struct NoteChanges {
  static constexpr std::size_t kMost = 256;
  std::vector<std::int64_t> notes;
  std::vector<std::int64_t> own;
  bool overflow = false;
  // The rows of entries written since the connection opened, never cleared: what is kept of the
  // dictations compares it with the count it was read at.
  std::uint64_t dictation_writes = 0;
  bool empty() const { return notes.empty() && own.empty() && !overflow; }
  void clear() {
    notes.clear();
    own.clear();
    overflow = false;
  }
};
// Makes the connection note its changes to the digest's rows and its writes of dictations
// (open_store does).
void watch_note_changes(Connection& c);
// The connection's count of dictation rows written (NoteChanges::dictation_writes); none when
// its changes are not watched.
std::optional<std::uint64_t> dictation_writes(const Connection& c);

// The connection's digest, read again when the file has changed since it was read: after
// another connection's commit whole, after this connection's own writes only for the notes
// they touched. Call it inside a read transaction, so the digest and the reads that follow see
// the same file. The caller holds a reference of its own: the next call may replace the digest
// the connection keeps.
Result<std::shared_ptr<const NotesDigest>> notes_digest(Connection& c);

struct WordMatch {
  std::int64_t id = 0;
  std::int64_t created_ms = 0;
  std::string title;
};

// The notes made in [from_ms, to_ms) holding every one of `words` (indexed_words), from one
// pass of the full-text index: newest first, then the higher id first.
Result<std::vector<WordMatch>> match_note_words(History& h, const std::vector<std::string>& words,
                                                std::int64_t from_ms, std::int64_t to_ms);

// What a search row shows of a note besides its hit.
struct NoteBrief {
  std::int64_t id = 0;
  double seconds = 0;
  std::vector<std::string> speakers;
};

// The briefs of the notes with these ids, in their order; a note gone since fails the read with
// "A note changed while it was read.".
Result<std::vector<NoteBrief>> note_briefs(History& h, const std::vector<std::int64_t>& ids);

}  // namespace vesko::store
