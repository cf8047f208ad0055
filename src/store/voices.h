// The parts of the note_voices table that opening and reading a note need. The voice
// operations themselves belong to the meeting-notes code.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "store/sql.h"

namespace vesko::store {

// Adds note_voices.kept_ms to databases made before it existed.
Status add_kept_ms_column(sqlite3* db);

// Removes voices of notes that no longer exist.
Status purge_orphan_voices(sqlite3* db);

// The note's speakers with their voice state, in row order.
Result<std::vector<VoiceEntry>> read_note_voices(sqlite3* db, std::int64_t note_id);

}  // namespace vesko::store
