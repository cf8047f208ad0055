// The store state: the path of history.db and the one connection this process keeps to it.
//
// The application and the "mcp" process each hold one History on the same file. Inside a
// process every store operation runs under the store lock from before it opens the connection
// until it has its result; between the processes SQLite's write-ahead log, a busy time-out of
// 5 s, immediate transactions and the note-files lock arbitrate.
//
// Lock order, wherever two are held: the note-files lock before the store lock; the store lock
// before the pending-checkpoint list's lock. The store lock is not re-entrant: an operation that
// wants a checkpoint after its transaction releases the lock first and calls checkpoint().
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"
#include "store/layout_update.h"
#include "store/sql.h"

namespace vesko::store {

// Opens (creating when missing) the database at `path` with its pragmas, the ulower function,
// the whole schema, the orphan purges and the migrations. A layout update the open runs is told
// to `watcher` when there is one.
Result<Connection> open_store(const std::string& path, const UpdateWatcher* watcher = nullptr);

// Clears the write-ahead log, or marks it pending when the other process keeps it in use.
// The caller holds the store lock of the connection's History.
Status checkpoint_wal(const Connection& c);

// checkpoint_wal after a change that has committed, the store lock held. The change stands
// whatever happens here: reporting a failure now would make the caller skip what follows a
// change (rewriting the note's Markdown file, telling the pages), so a failure is logged,
// naming `what`, and the log marked pending for the retry to clear.
void checkpoint_committed(const Connection& c, std::string_view what);

// Whether FTS5 can drop deleted text from its index by itself (SQLite 3.42 and later).
bool fts_secure_delete_available();

// Makes the text of rows just deleted from a full-text index leave it at once. With FTS5's
// secure-delete option this is already so; older libraries merge the index instead. Call after
// deleting indexed rows and before the checkpoint that follows.
Status forget_deleted_text(sqlite3* db, const char* fts_table);

// What follows a delete that has committed. When rows were deleted, their text leaves each of
// `fts_tables`; when rows were deleted or `always_checkpoint` holds, the log is cleared, and the
// file vacuumed when `vacuum` holds. The rows are gone whatever happens here and the caller
// still needs their list (their files are deleted from it), so a failure is logged, naming
// `what` ("dictations", "notes"), and not returned.
void clean_up_after_delete(const Connection& c, std::initializer_list<const char*> fts_tables,
                           std::string_view what, bool deleted_any, bool always_checkpoint,
                           bool vacuum);

// The pending-checkpoint list, one per process.
enum class WalPending { remove, add, query };
// Whether `key` was in the list before the call.
bool wal_pending(WalPending mode, const std::string& key);
// Marks `key` pending, logging the warning only when it was not marked yet.
void warn_wal_busy(const std::string& key);

// An open files-lock file holding its exclusive lock; closing it (destruction) releases it.
class FilesLock {
 public:
  explicit FilesLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

class History {
 public:
  // Stores the path; opens and creates nothing.
  explicit History(std::string path) : path_(std::move(path)) {}
  // The same, with the watcher told of a layout update run by the open (the window shows it).
  History(std::string path, UpdateWatcher watcher)
      : path_(std::move(path)), watcher_(std::move(watcher)) {}
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  const std::string& path() const { return path_; }

  // Whether history.db is there (following links). Operations that only look ask this before
  // taking the store lock, so that a mere look never creates the file.
  bool file_exists() const;

  // Runs `work(Connection&)` under the store lock, opening the connection first when the slot
  // is empty. `work` returns a Result; a failed open is returned in its place and the slot
  // stays empty for the next operation to try again.
  template <class F>
  auto run(F&& work) -> std::invoke_result_t<F, Connection&>;

  // checkpoint_wal under the store lock, opening the connection when needed.
  Status checkpoint();

  // checkpoint_committed under the store lock, for a transaction that has committed and
  // released the lock.
  void checkpoint_after_commit(std::string_view what);

  // Runs checkpoint() when this database is marked pending and its file exists; every error
  // is dropped. The mark is looked up under the key the connection was opened with, which is
  // the key checkpoint_wal marked it under.
  void retry_wal_checkpoint();

  // Opens "history.db.files-lock" beside the database and waits for its exclusive lock.
  // Nothing when the file cannot be opened or locked. Never call it with the store lock held.
  std::optional<FilesLock> lock_files() const;

  // The key of this History's pending mark; empty until the connection has been opened.
  std::string wal_key() const;

  // Whether an operation of this process waits for the store lock: work that runs in short
  // steps (the idle merge of the indexes) gives way between them.
  bool wanted() const { return waiting_.load(std::memory_order_relaxed) > 0; }

  // The program's end: waits for the operation under way, then closes the connection (the
  // last connection to the file clears the write-ahead log). Every later operation fails.
  void close();

 private:
  // Takes the store lock's connection into a usable state: opened when the slot is empty,
  // and rolled back when an operation that ended abnormally left a transaction open.
  Status prepare_locked();

  std::string path_;
  std::optional<UpdateWatcher> watcher_;
  mutable std::mutex lock_;      // the store lock
  std::atomic<int> waiting_{0};  // operations of run() waiting for the store lock
  std::optional<Connection> conn_;
  bool closed_ = false;  // under the store lock
};

// In debug and test builds, ends the process with a message when called on the event-loop
// thread: a store operation there waits for the store lock, which a long operation (a layout
// update, an import) may hold for seconds, and freezes every window meanwhile.
void refuse_event_loop_thread(std::string_view what);

template <class F>
auto History::run(F&& work) -> std::invoke_result_t<F, Connection&> {
  refuse_event_loop_thread("a store operation");
  waiting_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock<std::mutex> guard(lock_);
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  if (auto s = prepare_locked(); !s) return err(std::move(s).error());
  return std::forward<F>(work)(*conn_);
}

}  // namespace vesko::store
