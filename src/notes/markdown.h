// A note's Markdown file: the note as a person reads it outside the program. This renderer is
// the only producer of the format; saving a session, recovery, import, the Markdown export and
// the tools server's note resource all use it.
#pragma once

#include <cstdint>
#include <string>

#include "records/rows.h"
#include "store/history.h"

namespace vesko::notes {

std::string render_note_markdown(const Note& note);

// "1:05", "1:02:05": a time in the recording as the Markdown file writes it.
std::string markdown_time(double seconds);

// Rewrites the Markdown file of the note from its library row. True only when the file was
// written: a note without a file, a file the user removed, a failure, or (when asked) a file
// that already holds the rendered text leave it alone. Takes the process's note-files lock and
// then the store's cross-process file lock; call it with neither held, nor the store lock.
bool update_note_file(store::History& history, std::int64_t note_id, bool only_when_different);

enum class NoteFileUpdate {
  written,
  left,    // nothing to do: no file, a file the user removed, or already the rendered text
  failed,  // the note couldn't be read or the file couldn't be written (logged)
};

// update_note_file, telling a failure apart from a file that needed nothing, for callers that
// try again later.
NoteFileUpdate rewrite_note_file(store::History& history, std::int64_t note_id,
                                 bool only_when_different);

}  // namespace vesko::notes
