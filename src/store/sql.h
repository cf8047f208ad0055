// A thin layer over the SQLite C interface: an owned connection, prepared statements that bind
// every value (no SQL text is ever built from data), typed column reads that refuse a value of
// the wrong kind, and the immediate-transaction rule every multi-statement write follows.
// Errors are SQLite's own message text, passed on as they are.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Evaluates a Result-returning expression; on failure returns its error from the enclosing
// function, otherwise declares `var` with the value.
#define STORE_TRY(var, expr)                                                 \
  auto var##_result_ = (expr);                                               \
  if (!var##_result_) return ::vesko::err(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

// The same for a Status.
#define STORE_CHECK(expr)                                    \
  do {                                                       \
    if (auto check_status_ = (expr); !check_status_)         \
      return ::vesko::err(std::move(check_status_).error()); \
  } while (0)

namespace vesko::store {

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbClose>;

struct Connection;
struct HeldDictations;
struct HeldEntryWords;
struct NotesDigest;
struct NoteChanges;

// The text SQLite gives for the connection's last error; a full disk reads as SQLite's "database
// or disk is full" also where SQLite reports it as an I/O error.
std::string db_error(sqlite3* db);

// Waits out another connection's lock for up to `limit_ms`, trying again about every
// millisecond, with jitter. SQLite's own timed wait sleeps up to 100 ms between tries, and so
// misses the short gaps between another process's back-to-back commits until it gives up.
void set_busy_wait(sqlite3* db, int limit_ms);

// Runs one or more statements that bind nothing (schema, pragmas, transaction control).
Status exec(sqlite3* db, const char* sql);

class Stmt {
 public:
  // Prepares the first statement of `sql`; failure is reported by ok()/error().
  Stmt(sqlite3* db, std::string_view sql);
  Stmt(const Connection& c, std::string_view sql);

  bool ok() const { return stmt_ != nullptr; }
  const std::string& error() const { return error_; }

  // Binds in order from ?1; each call takes the next position. A failed bind is kept and
  // reported by step().
  Stmt& bind(std::int64_t v);
  Stmt& bind(double v);
  Stmt& bind(std::string_view v);
  Stmt& bind(const char* v) { return bind(std::string_view(v)); }
  Stmt& bind(const std::string& v) { return bind(std::string_view(v)); }
  Stmt& bind(const std::optional<std::string>& v);
  Stmt& bind_null();

  // true: a row is ready; false: the statement is done. Errors carry SQLite's message.
  Result<bool> step();
  // Steps a statement that returns no rows.
  Status run();
  // Makes the statement ready to run again, its values unbound.
  void reset();

  bool is_null(int col) const;
  // Reads that check the stored kind: a value of another kind fails with a sentence naming
  // the column, so a damaged row never reads as something it is not.
  Result<std::int64_t> int64(int col) const;
  Result<double> real(int col) const;  // an integer value is converted
  Result<std::string> text(int col) const;
  // The text in place, valid until the next step: for columns that are only walked.
  Result<std::string_view> text_view(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::optional<double>> opt_real(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;

  sqlite3_stmt* raw() const { return stmt_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::string type_error(int col, const char* wanted) const;
  void check_bind(int rc);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  std::string error_;
  int next_ = 1;
};

// The open connection of one History, with the key of its pending-checkpoint mark. The key is
// taken once, when the connection is opened, from the file name SQLite reports, and is the only
// text under which this connection's checkpoints mark and look up the list.
struct Connection {
  struct Kept {
    Stmt stmt;
    bool busy = false;
  };
  DbHandle db;
  std::string wal_key;
  // The statements CachedStmt keeps prepared, by their text; finalized before the connection
  // closes (members go in reverse order).
  std::map<std::string, Kept, std::less<>> kept{};
  // The dictations' words as the last dictation search read them (entry_words.h).
  std::shared_ptr<HeldEntryWords> entry_words{};
  // The dictations' ids and times as the last dictation search read them (entries.cpp).
  std::shared_ptr<HeldDictations> dictations{};
  // What the word search keeps of the notes between operations (store/word_search.h), and the
  // notes this connection has written to since it was read; without a record of them every
  // change through the connection reads the digest again.
  std::shared_ptr<NotesDigest> digest{};
  std::shared_ptr<NoteChanges> note_changes{};
  sqlite3* get() const { return db.get(); }
};

// A statement kept prepared on its connection, for the reads that run with every keystroke of
// the search box. It is handed out reset and unbound, and reset again when the handle goes, so
// no read stays open between operations. A statement already in use is prepared afresh for the
// second user; one that fails to prepare is not kept.
class CachedStmt {
 public:
  CachedStmt(Connection& c, std::string_view sql);
  ~CachedStmt();
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;

  Stmt& operator*() { return *stmt_; }
  Stmt* operator->() { return stmt_; }

 private:
  std::optional<Stmt> own_;
  Stmt* stmt_ = nullptr;
  bool* busy_ = nullptr;
};

// A read transaction around a run of reads: every statement sees the same state of the file,
// and the read lock is taken once instead of by each statement (each of which would otherwise
// look at the file and lock it again). Nothing when a transaction is already open. Statements
// it covers are reset before it ends.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool begun_ = false;
};

// The text of an SQL function's argument, as SQLite holds it; empty for NULL.
std::string_view value_text(sqlite3_value* v);

// Where the file stands as a connection sees it, for what the connection keeps between
// operations: another connection's commit moves PRAGMA data_version, a change through this one
// its count of changed rows. The default stamp matches none that is read.
struct FileStamp {
  std::int64_t data_version = -1;
  std::int64_t changes = -1;
  bool operator==(const FileStamp&) const = default;
};
Result<FileStamp> file_stamp(Connection& c);
// The stamp to keep with what was just read at `read`: what a write transaction has changed may
// yet be rolled back, which moves neither count, so a read inside one serves that call alone.
FileStamp stamp_to_keep(const Connection& c, const FileStamp& read);

// What the connection keeps in `held` (a T with a `stamp`), made again by `read` into a fresh T
// when the file may have changed since. The stamp is taken before the read, so a commit between
// the two reads it again next time; after a failed read the next call reads again. The caller
// gets a reference of its own: the next call may replace what the connection keeps.
template <class T, class Read>
Result<std::shared_ptr<const T>> kept_until_changed(Connection& c, std::shared_ptr<T>& held,
                                                    Read&& read) {
  STORE_TRY(stamp, file_stamp(c));
  if (held && held->stamp == stamp) return std::shared_ptr<const T>(held);
  auto fresh = std::make_shared<T>();
  if (Status made = read(*fresh); !made) return err(std::move(made).error());
  fresh->stamp = stamp_to_keep(c, stamp);
  held = std::move(fresh);
  return std::shared_ptr<const T>(held);
}

// As kept_until_changed, for what is made from rows whose writes through this connection are
// counted (`writes`, by the connection's update hook; T keeps the count it was read at): this
// connection's writes to other tables keep it. Without a count, any change reads it again.
template <class T, class Read>
Result<std::shared_ptr<const T>> kept_until_written(Connection& c, std::shared_ptr<T>& held,
                                                    std::optional<std::uint64_t> writes,
                                                    Read&& read) {
  if (!writes) return kept_until_changed(c, held, std::forward<Read>(read));
  STORE_TRY(stamp, file_stamp(c));
  // One read inside a write transaction (no count of changes kept) serves that call alone.
  if (held && held->writes == *writes && held->stamp.changes >= 0 &&
      held->stamp.data_version == stamp.data_version)
    return std::shared_ptr<const T>(held);
  auto fresh = std::make_shared<T>();
  if (Status made = read(*fresh); !made) return err(std::move(made).error());
  fresh->stamp = stamp_to_keep(c, stamp);
  fresh->writes = *writes;
  held = std::move(fresh);
  return std::shared_ptr<const T>(held);
}

// Runs a statement with the given values that returns no rows.
template <class... Args>
Status run(sqlite3* db, std::string_view sql, const Args&... args) {
  Stmt s(db, sql);
  if (!s.ok()) return err(s.error());
  (s.bind(args), ...);
  return s.run();
}

// The first column of the first row as an integer (count(*), pragmas).
template <class... Args>
Result<std::int64_t> query_int(sqlite3* db, std::string_view sql, const Args&... args) {
  Stmt s(db, sql);
  if (!s.ok()) return err(s.error());
  (s.bind(args), ...);
  auto row = s.step();
  if (!row) return err(std::move(row).error());
  if (!*row) return err("The query returned no row.");
  return s.int64(0);
}

// Whether the statement returns at least one row.
template <class... Args>
Result<bool> query_exists(sqlite3* db, std::string_view sql, const Args&... args) {
  Stmt s(db, sql);
  if (!s.ok()) return err(s.error());
  (s.bind(args), ...);
  return s.step();
}

// Runs `work` inside "BEGIN IMMEDIATE" ... "COMMIT". When the work or the commit fails and a
// transaction is still open, it is rolled back (its own failure ignored) and the first error is
// returned. An exception thrown by `work` rolls back too, then travels on.
template <class F>
auto immediate(sqlite3* db, F&& work) -> decltype(work()) {
  if (auto s = exec(db, "BEGIN IMMEDIATE"); !s) return err(std::move(s).error());
  struct Guard {
    sqlite3* db;
    ~Guard() {
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } guard{db};
  auto result = work();
  if (!result) return result;
  if (auto s = exec(db, "COMMIT"); !s) return err(std::move(s).error());
  return result;
}

// Lower-cases by the full Unicode mapping: registered on every connection as ulower(text).
// NULL, numbers, blobs and text that is not valid UTF-8 make the calling statement fail.
Status register_ulower(sqlite3* db);

}  // namespace vesko::store
