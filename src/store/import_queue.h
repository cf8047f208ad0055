// The import queue (files picked or dropped, waiting in order, surviving restarts) and its
// pause (the queue stopped by itself because the day's notes allowance was used up). The
// import runner is the queue's one consumer; these are only its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/history.h"

namespace vesko::store {

struct QueuedImport {
  std::int64_t id = 0;   // the place in the queue; ids only grow
  std::string path;      // empty for a summary item
  bool summary = false;  // the note is made and its summary is still to be written
  std::optional<std::int64_t> note_id;
};

struct ImportPause {
  std::string reason;
  std::int64_t until_ms = 0;
};

struct ImportCounts {
  std::uint64_t files = 0;
  std::uint64_t summaries = 0;
};

// Queues each path not already waiting as a file item, all or none; the number added.
Result<std::uint64_t> enqueue_imports(History& h, const std::vector<std::string>& paths);
// The oldest item; nothing when the queue is empty.
Result<std::optional<QueuedImport>> next_import(History& h);
Status remove_import(History& h, std::int64_t item_id);
Status set_import_note(History& h, std::int64_t item_id, std::int64_t note_id);
// Queues the writing of a note's summary behind the items already waiting.
Status enqueue_summary_stage(History& h, std::int64_t note_id);
Result<ImportCounts> import_queue_counts(History& h);
// Empties the queue and drops the pause together.
Status clear_import_queue(History& h);

Result<std::optional<ImportPause>> read_import_pause(History& h);
Status set_import_pause(History& h, const std::string& reason, std::int64_t until_ms);
Status clear_import_pause(History& h);

// The earliest note imported from a file with this hash: (id, title).
Result<std::optional<std::pair<std::int64_t, std::string>>> find_note_by_import_hash(
    History& h, const std::string& import_hash);

}  // namespace vesko::store
