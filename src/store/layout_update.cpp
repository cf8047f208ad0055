// The layout update of history.db: its steps' copies with progress, and the compaction after.
//
// The compaction is SQLite's VACUUM on the open file rather than a copy renamed over it: the
// "mcp" process may hold the file open at any time, and a file renamed over its database
// would leave it reading and writing the old one, its write-ahead log and shared memory
// beside the new. VACUUM rewrites the file under SQLite's own locks, so the other process
// waits for it and then reads the compacted file.
#include "store/layout_update.h"

#include <algorithm>

#include "store/history.h"
#include "store/stop.h"
#include "store/store_log.h"

namespace vesko::store {

namespace {

// The mark of a compaction still to run: written with the copy, dropped once it has run.
constexpr const char* kMarkCompaction =
    "CREATE TABLE IF NOT EXISTS store_upkeep (what TEXT PRIMARY KEY);"
    "INSERT OR IGNORE INTO store_upkeep (what) VALUES ('compact');";

// How many virtual-machine steps pass between two pulses: a copy of few large rows, and the
// compaction, tick rarely or never, and a window opened meanwhile must still hear of the update
// within kUpdateTellEvery.
constexpr int kPulseSteps = 4000;

void tick_fn(sqlite3_context* ctx, int, sqlite3_value**) {
  static_cast<UpdateTicker*>(sqlite3_user_data(ctx))->tick();
  sqlite3_result_int(ctx, 1);
}

// Stands in for the connection's stop watch (store/stop.h) while the update runs: a stop
// interrupts the update too, which the next open then starts over.
int pulse_fn(void* ticker) {
  static_cast<UpdateTicker*>(ticker)->pulse();
  return stop_requested() ? 1 : 0;
}

Result<bool> compaction_marked(sqlite3* db) {
  STORE_TRY(table, query_exists(db,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                                "'store_upkeep'"));
  if (!table) return false;
  return query_exists(db, "SELECT 1 FROM store_upkeep WHERE what = 'compact'");
}

// VACUUM, then the log it filled cleared. The mark goes only after VACUUM has run.
void compact(const Connection& c, UpdateTicker& ticker) {
  sqlite3* db = c.get();
  ticker.start();
  auto done = exec(db, "VACUUM");
  if (!done) {
    log::warn(
        kHistoryTarget,
        "history: compacting the library after its update: {}; trying again at the next start",
        done.error());
    return;
  }
  // Emptied, not dropped: a dropped table's pages would be free again.
  if (auto s = exec(db, "DELETE FROM store_upkeep WHERE what = 'compact'"); !s)
    log::warn(kHistoryTarget, "history: clearing the compaction mark: {}", s.error());
  if (auto s = checkpoint_wal(c); !s)
    log::warn(kHistoryTarget, "history: clearing the log after compacting: {}", s.error());
  log::info(kHistoryTarget, "history: compacted the library after its update");
}

}  // namespace

void UpdateTicker::add_total(std::uint64_t rows) {
  rows_total_ += rows;
  largest_ = std::max(largest_, rows);
}

void UpdateTicker::tick(std::uint64_t rows) {
  rows_done_ += rows;
  rows_total_ = std::max(rows_total_, rows_done_);
  tell(false);
}

void UpdateTicker::pulse() {
  tell(false);
}

void UpdateTicker::start() {
  if (started_) return;
  started_ = true;
  tell(true);
}

void UpdateTicker::finish() {
  if (!started_) return;
  finished_ = true;
  tell(true);
  started_ = false;
}

void UpdateTicker::tell(bool now) {
  if (!watcher_ || !*watcher_ || !started_) return;
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - told_ < kUpdateTellEvery) return;
  told_ = at;
  UpdateProgress p{.finished = finished_};
  if (largest_ == 0) {
    p.done = p.total = rows_done_;
  } else {
    p.total = largest_;
    p.done = std::max(told_done_, static_cast<std::uint64_t>(static_cast<long double>(rows_done_) *
                                                             largest_ / rows_total_));
  }
  told_done_ = p.done;
  (*watcher_)(p);
}

Status UpdateTicker::register_sql(sqlite3* db) {
  if (sqlite3_create_function_v2(db, "layout_tick", 0, SQLITE_UTF8, this, &tick_fn, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return err(db_error(db));
  return {};
}

Status update_layout(const Connection& c, std::span<const LayoutStep> steps, Migration& before,
                     Migration& after, const UpdateWatcher* watcher) {
  sqlite3* db = c.get();
  UpdateTicker ticker(watcher);
  // The ticker goes with this call: so do the function and the handler that reach it.
  sqlite3_progress_handler(db, kPulseSteps, &pulse_fn, &ticker);
  struct Finish {
    sqlite3* db;
    UpdateTicker& ticker;
    ~Finish() {
      sqlite3_create_function_v2(db, "layout_tick", 0, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
      watch_for_stop(db);
      ticker.finish();
    }
  } finish{db, ticker};

  bool copied = false;
  bool freed = false;
  auto begin = [&]() -> Status {
    if (copied) return {};
    copied = true;
    STORE_CHECK(ticker.register_sql(db));
    ticker.start();
    log::info(kHistoryTarget, "history: updating the library to its new layout");
    return {};
  };
  auto work = [&]() -> Status {
    STORE_CHECK(before(db));
    std::vector<bool> counted(steps.size(), false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      STORE_TRY(rows, steps[i].due(db));
      if (!rows) continue;
      ticker.add_total(*rows);
      counted[i] = true;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].in_batches) continue;
      // A step may be due only after an earlier one has run, or no longer be.
      STORE_TRY(rows, steps[i].due(db));
      if (!rows) continue;
      if (!counted[i]) ticker.add_total(*rows);
      counted[i] = true;
      STORE_CHECK(begin());
      freed = freed || steps[i].frees_pages;
      STORE_CHECK(steps[i].run(db, ticker));
    }
    STORE_CHECK(after(db));
    if (freed) STORE_CHECK(exec(db, kMarkCompaction));
    return {};
  };
  STORE_CHECK(immediate(db, work));
  for (const LayoutStep& step : steps) {
    if (!step.in_batches) continue;
    // Its rows were counted with the others' at the start of the update.
    for (;;) {
      bool due = false;
      STORE_CHECK(immediate(db, [&]() -> Status {
        STORE_TRY(rows, step.due(db));
        if (!rows) return {};
        due = true;
        STORE_CHECK(begin());
        STORE_CHECK(step.run(db, ticker));
        // Marked with every part, so a compaction is owed from the first part on.
        if (step.frees_pages) STORE_CHECK(exec(db, kMarkCompaction));
        return {};
      }));
      if (!due) break;
    }
  }
  STORE_TRY(marked, compaction_marked(db));
  if (marked) compact(c, ticker);
  return {};
}

}  // namespace vesko::store
