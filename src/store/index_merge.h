// Merging the full-text indexes' segments while the program is idle. Every write transaction
// that touches an index adds a segment to it, and FTS5's own merging, done a little with each
// write, lets a dozen or more stand; every query then sets up a reader per segment. The merge
// here runs in short steps, each its own write, so that other work waits at most one step.
#pragma once

#include <array>
#include <optional>

#include "base/result.h"
#include "store/history.h"

namespace vesko::store {

// The full-text tables of history.db (see the schema).
inline constexpr std::array<const char*, 3> kFullTextTables = {"entries_fts", "notes_fts",
                                                               "notes_stems"};

// Pages of merged index one step writes at most.
inline constexpr int kMergeStepPages = 16;

struct MergeSteps {
  // Whether more may remain: a table's last step still merged, or the steps gave way.
  bool more = false;
  // The steps stopped early because another operation of this process wanted the store.
  bool gave_way = false;
  // The file as the steps found it and as they left it: a writer between two calls shows as
  // a `before` unlike the previous call's `after`.
  FileStamp before;
  FileStamp after;
};

// Up to `max_steps` merge steps on each full-text table, under the store lock, stopping as
// soon as another operation of this process waits for the store. Each level of an index is
// merged into one segment (levels hold segments of like size, so older, larger segments are not
// written again with each small one). Clears the write-ahead log when a step did work. `more`
// is false once no table has anything to merge. Nothing is created when history.db is missing:
// the result is then that nothing remains.
Result<MergeSteps> merge_index_segments(History& h, int max_steps);

// Where the file stands for this process (file_stamp); none when history.db is missing.
Result<std::optional<FileStamp>> library_stamp(History& h);

}  // namespace vesko::store
