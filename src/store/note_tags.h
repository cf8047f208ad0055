// The notes of each tag, kept in a table of their own beside the notes' `tags` column, so that a
// list by tag walks that tag's notes in the index, newest first, instead of parsing the tags of
// every note.
#pragma once

#include "base/result.h"
#include "store/layout_update.h"
#include "store/sql.h"

namespace vesko::store {

// The table, its index and the triggers that keep it: every write of a note's `tags` or
// `created_ms`, and every delete, updates it in the writer's own statement, so it is always in
// the writer's transaction. Made with the notes table of a new file; an older file gets it from
// kNoteTagsLayoutStep.
Status make_note_tags(sqlite3* db);

// The condition of a note query that keeps the notes holding one tag (bound as the one value).
inline constexpr const char* kTagMatch = "id IN (SELECT note_id FROM note_tags WHERE tag = ?)";

// The layout step of the tag table (layout_update.h): due when its triggers are missing (a file
// from before the table, or a notes table rebuilt since, which drops its triggers), it makes the
// table again from every note's tags.
extern const LayoutStep kNoteTagsLayoutStep;

}  // namespace vesko::store
