// The store state, its checkpoints and the note-files lock.
#include "store/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/runtime.h"
#include "store/store_log.h"

namespace vesko::store {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kCheckpointBusyTimeoutMs = 250;

std::mutex& pending_lock() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& pending_list() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

bool wal_pending(WalPending mode, const std::string& key) {
  std::lock_guard<std::mutex> guard(pending_lock());
  auto& list = pending_list();
  bool was = std::find(list.begin(), list.end(), key) != list.end();
  switch (mode) {
    case WalPending::remove:
      list.erase(std::remove(list.begin(), list.end(), key), list.end());
      break;
    case WalPending::add:
      if (!was) list.push_back(key);
      break;
    case WalPending::query:
      break;
  }
  return was;
}

void warn_wal_busy(const std::string& key) {
  if (wal_pending(WalPending::add, key)) return;
  log::warn(kHistoryTarget,
            "history: the write-ahead log is in use by another process; clearing it later");
}

Status checkpoint_wal(const Connection& c) {
  sqlite3* db = c.get();
  set_busy_wait(db, kCheckpointBusyTimeoutMs);
  int busy_flag = 0;
  int rc = SQLITE_OK;
  std::string error;
  {
    Stmt s(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!s.ok()) {
      rc = sqlite3_errcode(db);
      error = s.error();
    } else {
      auto row = s.step();
      if (!row) {
        rc = sqlite3_errcode(db);
        error = std::move(row).error();
      } else if (*row) {
        busy_flag = sqlite3_column_int(s.raw(), 0);
      }
    }
  }
  set_busy_wait(db, kBusyTimeoutMs);
  if (!error.empty()) {
    int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      warn_wal_busy(c.wal_key);
      return {};
    }
    return err(std::move(error));
  }
  if (busy_flag == 0)
    wal_pending(WalPending::remove, c.wal_key);
  else
    warn_wal_busy(c.wal_key);
  return {};
}

void checkpoint_committed(const Connection& c, std::string_view what) {
  auto s = checkpoint_wal(c);
  if (s) return;
  log::warn(kHistoryTarget, "history: clearing the log after {}: {}", what, s.error());
  // Marked, so that the once-a-second retry clears what the change left in the log.
  wal_pending(WalPending::add, c.wal_key);
}

bool fts_secure_delete_available() {
  return sqlite3_libversion_number() >= 3042000;
}

Status forget_deleted_text(sqlite3* db, const char* fts_table) {
  if (fts_secure_delete_available()) return {};
  // The table name is one of the store's own, never outside input; SQLite's FTS5 commands
  // name their table as a column, which no placeholder can stand for.
  std::string sql =
      std::string("INSERT INTO ") + fts_table + "(" + fts_table + ") VALUES ('optimize')";
  return exec(db, sql.c_str());
}

void clean_up_after_delete(const Connection& c, std::initializer_list<const char*> fts_tables,
                           std::string_view what, bool deleted_any, bool always_checkpoint,
                           bool vacuum) {
  auto clean_up = [&]() -> Status {
    if (deleted_any)
      for (const char* table : fts_tables) STORE_CHECK(forget_deleted_text(c.get(), table));
    if (!always_checkpoint && !deleted_any) return {};
    STORE_CHECK(checkpoint_wal(c));
    if (vacuum) STORE_CHECK(exec(c.get(), "VACUUM;"));
    return {};
  };
  if (auto s = clean_up(); !s)
    log::warn(kHistoryTarget, "history: clearing deleted {} from the database file: {}", what,
              s.error());
}

bool History::file_exists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

Status History::prepare_locked() {
  if (closed_) return err("the store is closed");
  if (!conn_) {
    auto c = open_store(path_, watcher_ ? &*watcher_ : nullptr);
    if (!c) return err(std::move(c).error());
    conn_.emplace(std::move(*c));
    return {};
  }
  // An operation that ended abnormally inside its transaction leaves it open; every later
  // "BEGIN IMMEDIATE" would fail and the other process would wait on our write lock.
  if (!sqlite3_get_autocommit(conn_->get())) {
    sqlite3_exec(conn_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
    log::warn(kHistoryTarget, "history: rolled back a transaction an earlier operation left open");
  }
  return {};
}

void History::close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  conn_.reset();
}

void refuse_event_loop_thread(std::string_view what) {
#ifndef NDEBUG
  if (!on_event_loop_thread()) return;
  std::fprintf(stderr,
               "vesko: %.*s was called on the event-loop thread; store work belongs on the "
               "blocking pool (blocking() or a command run off the main thread)\n",
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
#else
  (void)what;
#endif
}

Status History::checkpoint() {
  refuse_event_loop_thread("a store checkpoint");
  return run([](Connection& c) { return checkpoint_wal(c); });
}

void History::checkpoint_after_commit(std::string_view what) {
  auto s = run([&](Connection& c) -> Status {
    checkpoint_committed(c, what);
    return {};
  });
  if (!s) log::warn(kHistoryTarget, "history: clearing the log after {}: {}", what, s.error());
}

std::string History::wal_key() const {
  std::lock_guard<std::mutex> guard(lock_);
  return conn_ ? conn_->wal_key : std::string();
}

void History::retry_wal_checkpoint() {
  // Only this connection's own checkpoints can have left a mark under its key; before the
  // first open there is none.
  std::string key = wal_key();
  if (key.empty() || !wal_pending(WalPending::query, key)) return;
  if (!file_exists()) return;
  (void)checkpoint();
}

std::optional<FilesLock> History::lock_files() const {
  std::filesystem::path p(path_);
  p.replace_extension("db.files-lock");
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  // flock, not POSIX record locks: a record lock would be dropped by closing any other
  // descriptor of the file in this process, and does not exclude threads of one process.
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return FilesLock(std::move(fd));
}

}  // namespace vesko::store
