// Rows of import_queue and import_pause. None of these deletes is followed by a checkpoint:
// the rows hold file paths the user chose, nothing of a note's content.
#include "store/import_queue.h"

namespace vesko::store {

// Keeps the import work list in the database, each function being one operation under the store
// lock through History::run. File items carry the stage 'file'; summary items carry 'summary', an
// empty path and the id of their note. Both kinds share one run of ids, so next_import hands them
// out in the order they were queued. Looking at an item does not take it off: next_import returns
// the same one until remove_import deletes its row. The pause is a row apart from the queue that
// next_import does not consult, so a caller must ask read_import_pause itself.
Result<std::uint64_t> enqueue_imports(History& h, const std::vector<std::string>& paths) {
  return h.run([&](Connection& c) {
    sqlite3* db = c.get();
    return immediate(db, [&]() -> Result<std::uint64_t> {
      std::uint64_t added = 0;
      for (const auto& p : paths) {
        // Looked up inside the transaction that inserts, so it also sees the rows this call has
        // just added: with an empty queue, the paths a, a, b queue two items and return 2.
        STORE_TRY(waiting, query_int(db,
                                     "SELECT EXISTS(SELECT 1 FROM import_queue WHERE path = ?1 "
                                     "AND stage = 'file')",
                                     p));
        if (waiting) continue;
        STORE_CHECK(run(db, "INSERT INTO import_queue (path, stage) VALUES (?1, 'file')", p));
        ++added;
      }
      return added;
    });
  });
}

Result<std::optional<QueuedImport>> next_import(History& h) {
  return h.run([](Connection& c) -> Result<std::optional<QueuedImport>> {
    Stmt s(c, "SELECT id, path, stage, note_id FROM import_queue ORDER BY id LIMIT 1");
    if (!s.ok()) return err(s.error());
    STORE_TRY(row, s.step());
    if (!row) return std::optional<QueuedImport>();
    STORE_TRY(id, s.int64(0));
    STORE_TRY(path, s.text(1));
    STORE_TRY(stage, s.text(2));
    STORE_TRY(note_id, s.opt_int64(3));
    // A stage other than 'summary' reads as a file item.
    return std::optional<QueuedImport>(
        QueuedImport{id, std::move(path), stage == "summary", note_id});
  });
}

Status remove_import(History& h, std::int64_t item_id) {
  return h.run([&](Connection& c) {
    return run(c.get(), "DELETE FROM import_queue WHERE id = ?1", item_id);
  });
}

Status set_import_note(History& h, std::int64_t item_id, std::int64_t note_id) {
  return h.run([&](Connection& c) {
    // The values go in placeholder order, the note before the item, the reverse of the parameters;
    // both are plain integers, so a swap would still compile.
    return run(c.get(), "UPDATE import_queue SET note_id = ?1 WHERE id = ?2", note_id, item_id);
  });
}

Status enqueue_summary_stage(History& h, std::int64_t note_id) {
  return h.run([&](Connection& c) {
    // Unlike enqueue_imports, nothing looks for an equal item first: two calls for one note queue
    // two summaries.
    return run(c.get(),
               "INSERT INTO import_queue (path, stage, note_id) VALUES ('', 'summary', ?1)",
               note_id);
  });
}

Result<ImportCounts> import_queue_counts(History& h) {
  return h.run([](Connection& c) -> Result<ImportCounts> {
    // Each comparison yields 1 or 0, so the sums are counts: two files and one summary give 2 and
    // 1. SUM over an empty table is NULL, which COALESCE turns into 0.
    Stmt s(c,
           "SELECT COALESCE(SUM(stage = 'file'), 0), COALESCE(SUM(stage = 'summary'), 0) "
           "FROM import_queue");
    if (!s.ok()) return err(s.error());
    STORE_TRY(row, s.step());
    if (!row) return ImportCounts{};
    STORE_TRY(files, s.int64(0));
    STORE_TRY(summaries, s.int64(1));
    return ImportCounts{static_cast<std::uint64_t>(files), static_cast<std::uint64_t>(summaries)};
  });
}

Status clear_import_queue(History& h) {
  return h.run([](Connection& c) {
    sqlite3* db = c.get();
    // One transaction, so the other process never sees the queue emptied with its pause still
    // standing.
    return immediate(db, [&]() -> Status {
      STORE_CHECK(exec(db, "DELETE FROM import_queue"));
      return exec(db, "DELETE FROM import_pause");
    });
  });
}

Result<std::optional<ImportPause>> read_import_pause(History& h) {
  return h.run([](Connection& c) -> Result<std::optional<ImportPause>> {
    Stmt s(c, "SELECT reason, until_ms FROM import_pause WHERE id = 1");
    if (!s.ok()) return err(s.error());
    STORE_TRY(row, s.step());
    if (!row) return std::optional<ImportPause>();
    STORE_TRY(reason, s.text(0));
    STORE_TRY(until, s.int64(1));
    return std::optional<ImportPause>(ImportPause{std::move(reason), until});
  });
}

Status set_import_pause(History& h, const std::string& reason, std::int64_t until_ms) {
  return h.run([&](Connection& c) {
    // The fixed id is the one read_import_pause looks for; a later pause takes the place of the
    // earlier one.
    return run(c.get(),
               "INSERT OR REPLACE INTO import_pause (id, reason, until_ms) VALUES (1, ?1, ?2)",
               reason, until_ms);
  });
}

Status clear_import_pause(History& h) {
  return h.run([](Connection& c) { return exec(c.get(), "DELETE FROM import_pause"); });
}

Result<std::optional<std::pair<std::int64_t, std::string>>> find_note_by_import_hash(
    History& h, const std::string& import_hash) {
  using Found = std::optional<std::pair<std::int64_t, std::string>>;
  return h.run([&](Connection& c) -> Result<Found> {
    Stmt s(c, "SELECT id, title FROM notes WHERE import_hash = ?1 ORDER BY id LIMIT 1");
    if (!s.ok()) return err(s.error());
    s.bind(import_hash);
    STORE_TRY(row, s.step());
    if (!row) return Found();
    STORE_TRY(id, s.int64(0));
    STORE_TRY(title, s.text(1));
    return Found(std::make_pair(id, std::move(title)));
  });
}

}  // namespace vesko::store
