// The idle merge of the full-text indexes, in bounded steps (see index_merge.h).
#include "store/index_merge.h"

#include <string>

#include "store/sql.h"

namespace vesko::store {

namespace {

// FTS5's "merge" command with a positive page count merges only the levels that hold at least
// "usermerge" segments, 4 unless set; 2 lets every level come down to one segment. The value is
// kept in the table's own configuration, so this writes once per file.
Status set_user_merge(sqlite3* db, const std::string& table) {
  STORE_TRY(set, query_exists(
                     db, "SELECT 1 FROM \"" + table + "_config\" WHERE k = 'usermerge' AND v = 2"));
  if (set) return {};
  return exec(db,
              ("INSERT INTO " + table + "(" + table + ", rank) VALUES ('usermerge', 2)").c_str());
}

// What was merged stands, and the log is cleared after it as after any other write.
Result<MergeSteps> finish(Connection& c, MergeSteps steps, bool merged) {
  if (merged) checkpoint_committed(c, "merging the full-text indexes");
  STORE_TRY(after, file_stamp(c));
  steps.after = after;
  return steps;
}

}  // namespace

Result<MergeSteps> merge_index_segments(History& h, int max_steps) {
  if (!h.file_exists()) return MergeSteps{};
  return h.run([&](Connection& c) -> Result<MergeSteps> {
    sqlite3* db = c.get();
    MergeSteps steps;
    STORE_TRY(before, file_stamp(c));
    steps.before = before;
    bool merged = false;
    // The table names are the store's own; FTS5's commands name their table as a column, which
    // no placeholder can stand for.
    for (const char* name : kFullTextTables) {
      const std::string table = name;
      STORE_CHECK(set_user_merge(db, table));
      const std::string step = "INSERT INTO " + table + "(" + table + ", rank) VALUES ('merge', " +
                               std::to_string(kMergeStepPages) + ")";
      bool done = false;
      for (int i = 0; i < max_steps; ++i) {
        if (h.wanted()) {
          steps.more = steps.gave_way = true;
          return finish(c, steps, merged);
        }
        const auto before = sqlite3_total_changes64(db);
        STORE_CHECK(exec(db, step.c_str()));
        // The command itself counts as one change; anything more is what it merged.
        if (sqlite3_total_changes64(db) - before < 2) {
          done = true;
          break;
        }
        merged = true;
      }
      if (!done) steps.more = true;
    }
    return finish(c, steps, merged);
  });
}

Result<std::optional<FileStamp>> library_stamp(History& h) {
  if (!h.file_exists()) return std::optional<FileStamp>{};
  return h.run([](Connection& c) -> Result<std::optional<FileStamp>> {
    STORE_TRY(stamp, file_stamp(c));
    return std::optional<FileStamp>(stamp);
  });
}

}  // namespace vesko::store
