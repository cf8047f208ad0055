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

// A note query for one tag is led by the tag table: its rows of that tag and period, in the
// order of its index (newest first, at one moment the higher id first), each joined to its
// note. The conditions bind the tag, then the period's start and end.
inline constexpr const char* kTagFrom =
    "note_tags CROSS JOIN notes ON notes.id = note_tags.note_id";
inline constexpr const char* kTagWhere =
    "note_tags.tag = ? AND note_tags.note_created_ms >= ? AND note_tags.note_created_ms < ?";
inline constexpr const char* kTagOrder = "note_tags.note_created_ms DESC, note_tags.note_id DESC";

// The layout step of the tag table (layout_update.h): due when its triggers are missing (a file
// from before the table, or a notes table rebuilt since, which drops its triggers) or the table
// is not in this layout, it makes the table and its triggers again from every note's tags.
extern const LayoutStep kNoteTagsLayoutStep;

}  // namespace vesko::store
