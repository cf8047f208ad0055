// Bringing history.db to the current layout when a change of layout copies a table: the copy
// runs with its progress told to whoever opened the store, in one transaction with the other
// migrations, and the pages the old table held are then given back to the file system, so the
// file does not keep the old table's size as free space.
//
// An update that stops half-way (the process ended, the disk full) leaves the file as it was
// before it: the transaction is rolled back by the next open, which starts the copy over. The
// compaction that follows the copy is marked in the file in the same transaction and cleared
// only once it has run, so a compaction that did not run is done by a later open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "store/sql.h"

namespace vesko::store {

// Where an update stands: `done` of `total` notes, `finished` once for every update that began,
// whether it succeeded or not. The steps of one update each go over the notes, so the update is
// told as one pass over them: `total` is the rows of the largest step, and `done` the share of
// all the steps' rows copied so far, on that scale.
struct UpdateProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool finished = false;
};

// Told where an update stands, on the thread that opens the store, at most every
// kUpdateTellEvery while it runs, at its start and at its end. Nothing is told when the file
// needs no copy.
using UpdateWatcher = std::function<void(const UpdateProgress&)>;

inline constexpr auto kUpdateTellEvery = std::chrono::milliseconds(100);

// Counts the rows the steps of one update copy and tells the watcher.
class UpdateTicker {
 public:
  explicit UpdateTicker(const UpdateWatcher* watcher) : watcher_(watcher) {}
  UpdateTicker(const UpdateTicker&) = delete;
  UpdateTicker& operator=(const UpdateTicker&) = delete;

  void add_total(std::uint64_t rows);
  // One row copied.
  void tick(std::uint64_t rows = 1);
  // Still at work, nothing counted (the compaction).
  void pulse();
  void start();
  void finish();
  // Registers layout_tick() on the connection: counts one row and returns 1, for a copy made by
  // one "INSERT ... SELECT ... WHERE layout_tick()". The ticker must outlive the statements.
  Status register_sql(sqlite3* db);

 private:
  void tell(bool now);

  const UpdateWatcher* watcher_;
  std::uint64_t rows_done_ = 0;
  std::uint64_t rows_total_ = 0;
  std::uint64_t largest_ = 0;
  // What was told last: a step found due only once an earlier one has run adds to the rows
  // still to copy, and the share told never goes back for it.
  std::uint64_t told_done_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point told_{};
  bool started_ = false;
};

// One change of layout that copies a table into its new form.
struct LayoutStep {
  std::string_view name;
  // The rows the step will copy when the file is not in its layout yet; none when it is.
  Result<std::optional<std::uint64_t>> (*due)(sqlite3* db);
  // The copy, inside the update's transaction: ticks once per row it copies.
  Status (*run)(sqlite3* db, UpdateTicker& ticker);
  // Whether the step leaves the old table's pages free, for the compaction to give back; a
  // step that only adds a table leaves none, and the file is not rewritten for it.
  bool frees_pages = true;
  // A step in batches moves its rows a bounded part at a time: after the update's transaction,
  // `run` is called again, each time in an immediate transaction of its own, for as long as
  // `due` finds it due. Each call moves a part and ticks for it, and leaves the file readable in
  // both layouts at once, so an update that stops between two parts goes on from there at the
  // next open.
  bool in_batches = false;
};

// One of the other migrations of an open, run in the same transaction as the steps.
using Migration = Status(sqlite3* db);

// Runs `before`, every step of `steps` the file needs (in order), and `after` in one immediate
// transaction; then the steps in batches, part by part; then compacts the file when a step that
// frees pages ran now, or in an earlier open whose compaction did not run. A compaction that fails
// (another process reading the file, no room for the copy) is logged and left to a later open: the
// library is whole and usable without it.
Status update_layout(const Connection& c, std::span<const LayoutStep> steps, Migration& before,
                     Migration& after, const UpdateWatcher* watcher);

}  // namespace vesko::store
