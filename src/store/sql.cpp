// Prepared statements and typed reads over the SQLite C interface.
#include "store/sql.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "base/text.h"

namespace vesko::store {

// Everything here reports failure as a value. A failed prepare or bind leaves its message in the
// Stmt, and step() returns it, so callers can chain binds and check once. Typed reads look at a
// column's stored kind before they read it. CachedStmt lends out statements held on the
// Connection, and file_stamp uses one to tell whether what the connection keeps is still current.
// Messages come from db_error, which reads the connection's last error and so must run before
// another call on that connection replaces it.
std::string db_error(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  // SQLite says "database or disk is full" where a write of the file or its log finds the disk
  // full, but a connection opened on a full disk can't make the shared-memory index beside the
  // log, and that, even for a read, comes back as "disk I/O error" with the system's ENOSPC
  // kept beside it. Every caller that tells a person why (error_number_of) knows the first.
  if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC)
    return sqlite3_errstr(SQLITE_FULL);
  const char* m = sqlite3_errmsg(db);
  return m ? std::string(m) : std::string("out of memory");
}

namespace {

// SQLite calls this with count 0 at the first refusal of a wait, on the thread that runs the
// statement, so the wait's start can be kept per thread.
int busy_wait(void* limit, int count) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point started;
  // Mixing the thread's id with the clock gives waiting threads different pauses, so they don't
  // all retry in step.
  thread_local std::minstd_rand jitter(static_cast<std::uint32_t>(
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^
      static_cast<std::uint64_t>(Clock::now().time_since_epoch().count())));
  const Clock::time_point now = Clock::now();
  if (count == 0) started = now;
  const auto limit_ms = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(limit));
  // Returning 0 makes SQLite give up with SQLITE_BUSY. With a limit of 0 the first call already
  // ends here, since 0 ms have passed and 0 >= 0; otherwise the wait can overrun by about one
  // pause.
  if (now - started >= std::chrono::milliseconds(limit_ms)) return 0;
  std::uniform_int_distribution<int> pause_us(500, 1500);
  std::this_thread::sleep_for(std::chrono::microseconds(pause_us(jitter)));
  return 1;
}

}  // namespace

// The limit travels inside the pointer argument itself, so no object has to outlive the handler.
void set_busy_wait(sqlite3* db, int limit_ms) {
  sqlite3_busy_handler(db, &busy_wait,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(limit_ms)));
}

Status exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  // The message is copied before sqlite3_free releases it. I/O errors go through db_error instead,
  // so that a full disk is named as such here too.
  std::string text = (rc & 0xff) == SQLITE_IOERR ? db_error(db)
                     : msg                       ? std::string(msg)
                                                 : std::string(sqlite3_errstr(rc));
  sqlite3_free(msg);
  return err(std::move(text));
}

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  // SQLite reports success with a null statement when the text is empty or only a comment, so the
  // result code alone isn't enough.
  if (rc != SQLITE_OK || s == nullptr) {
    sqlite3_finalize(s);
    error_ = rc != SQLITE_OK ? db_error(db) : std::string("The statement is empty.");
    return;
  }
  stmt_.reset(s);
}

Stmt::Stmt(const Connection& c, std::string_view sql) : Stmt(c.get(), sql) {}

CachedStmt::CachedStmt(Connection& c, std::string_view sql) {
  auto it = c.kept.find(sql);
  if (it == c.kept.end()) {
    Stmt fresh(c.get(), sql);
    if (!fresh.ok()) {
      // The failed statement is still handed out, so the caller finds its message through ok() and
      // error() on the handle.
      stmt_ = &own_.emplace(std::move(fresh));
      return;
    }
    // Map nodes don't move when others are added, so the pointers taken below stay good while
    // further statements are kept.
    it = c.kept.emplace(std::string(sql), Connection::Kept{std::move(fresh), false}).first;
  }
  // Sharing a statement in use would reset the first user's cursor in the middle of its rows.
  if (it->second.busy) {
    stmt_ = &own_.emplace(c.get(), sql);
    return;
  }
  it->second.busy = true;
  busy_ = &it->second.busy;
  stmt_ = &it->second.stmt;
}

// The reset comes before the busy mark is cleared, so the next user gets the statement unbound and
// at its start. The handle must go before its connection does.
CachedStmt::~CachedStmt() {
  stmt_->reset();
  if (busy_) *busy_ = false;
}

ReadTransaction::ReadTransaction(sqlite3* db) : db_(db) {
  // Autocommit is off inside a transaction, where a second BEGIN would fail. A plain BEGIN takes
  // no lock yet: the state that the reads share is fixed by the first of them, not here.
  begun_ = sqlite3_get_autocommit(db) &&
           sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ReadTransaction::~ReadTransaction() {
  // Some errors make SQLite roll back by itself, which turns autocommit on again and leaves
  // nothing to commit.
  if (begun_ && !sqlite3_get_autocommit(db_))
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// The position advances even after a failure, and only the first message is kept. A fourth value
// for a statement with three parameters is thus reported by the next step().
void Stmt::check_bind(int rc) {
  ++next_;
  if (rc != SQLITE_OK && error_.empty()) error_ = db_error(db_);
}

Stmt& Stmt::bind(std::int64_t v) {
  if (stmt_) check_bind(sqlite3_bind_int64(stmt_.get(), next_, v));
  return *this;
}

Stmt& Stmt::bind(double v) {
  if (stmt_) check_bind(sqlite3_bind_double(stmt_.get(), next_, v));
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go before the
// statement runs.
Stmt& Stmt::bind(std::string_view v) {
  if (stmt_)
    check_bind(
        sqlite3_bind_text64(stmt_.get(), next_, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

// An empty optional still takes its position, which keeps the values after it in line.
Stmt& Stmt::bind(const std::optional<std::string>& v) {
  return v ? bind(std::string_view(*v)) : bind_null();
}

Stmt& Stmt::bind_null() {
  if (stmt_) check_bind(sqlite3_bind_null(stmt_.get(), next_));
  return *this;
}

Result<bool> Stmt::step() {
  // A statement with a failed bind must not run, because the parameter would count as NULL.
  if (!stmt_ || !error_.empty()) return err(error_);
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(db_error(db_));
}

// The result of sqlite3_reset is ignored because it only repeats the last step's error. SQLite
// keeps bound values across a reset, hence the separate clearing. After a failed prepare nothing
// changes, so that message survives.
void Stmt::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  next_ = 1;
  error_.clear();
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return err(std::move(r).error());
    if (!*r) return {};
  }
}

bool Stmt::is_null(int col) const {
  return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL;
}

std::string Stmt::type_error(int col, const char* wanted) const {
  // SQLite's type codes run from 1 to 5, so slot 0 is filler. Code 5 in column 2 gives "The column
  // 2 (title) holds NULL where text was expected."
  static constexpr const char* kinds[] = {"", "an integer", "a real", "text", "a blob", "NULL"};
  int t = sqlite3_column_type(stmt_.get(), col);
  const char* name = sqlite3_column_name(stmt_.get(), col);
  return fmt::format("The column {} ({}) holds {} where {} was expected.", col, name ? name : "?",
                     (t >= 1 && t <= 5) ? kinds[t] : "a value", wanted);
}

// Without the check SQLite would convert silently: NULL would read as 0 and the text "12abc" as
// 12.
Result<std::int64_t> Stmt::int64(int col) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_INTEGER)
    return err(type_error(col, "an integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), col));
}

Result<double> Stmt::real(int col) const {
  int t = sqlite3_column_type(stmt_.get(), col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return err(type_error(col, "a number"));
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_.get(), col));
  return sqlite3_column_double(stmt_.get(), col);
}

Result<std::string_view> Stmt::text_view(int col) const {
  if (sqlite3_column_type(stmt_.get(), col) != SQLITE_TEXT) return err(type_error(col, "text"));
  // The text is fetched before its length, since fetching may convert it and change the byte
  // count. A reset ends the view's life as well as a step does.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  int n = sqlite3_column_bytes(stmt_.get(), col);
  return std::string_view(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::string> Stmt::text(int col) const {
  STORE_TRY(view, text_view(col));
  return std::string(view);
}

Result<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>();
  auto t = text(col);
  if (!t) return err(std::move(t).error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::optional<double>> Stmt::opt_real(int col) const {
  if (is_null(col)) return std::optional<double>();
  auto v = real(col);
  if (!v) return err(std::move(v).error());
  return std::optional<double>(*v);
}

Result<std::optional<std::int64_t>> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>();
  auto v = int64(col);
  if (!v) return err(std::move(v).error());
  return std::optional<std::int64_t>(*v);
}

// SQLite converts a number to text here, so ulower_fn checks the argument's type before calling
// this.
std::string_view value_text(sqlite3_value* v) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  if (!text) return {};
  return {text, static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// If a stamp reads {7, 40}, inserting one row through this connection makes it {7, 41}, while
// another connection's commit changes the 7.
Result<FileStamp> file_stamp(Connection& c) {
  CachedStmt s(c, "PRAGMA data_version");
  if (!s->ok()) return err(s->error());
  STORE_TRY(row, s->step());
  if (!row) return err("The file's version returned no row.");
  STORE_TRY(version, s->int64(0));
  return FileStamp{version, sqlite3_total_changes64(c.get())};
}

FileStamp stamp_to_keep(const Connection& c, const FileStamp& read) {
  return sqlite3_txn_state(c.get(), "main") == SQLITE_TXN_WRITE ? FileStamp{} : read;
}

namespace {

void ulower_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    // Failing is deliberate: a NULL result would make a LIKE condition quietly skip the row.
    sqlite3_result_error(ctx, "ulower: the argument must be text", -1);
    return;
  }
  const std::string_view text = value_text(argv[0]);
  // Text of ASCII alone (most of a transcript's JSON) lower-cases byte by byte: the full
  // mapping of an ASCII letter is its ASCII lower case, and no other character changes.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return;
  }
  auto lower = to_lower_full(text);
  if (!lower) {
    sqlite3_result_error(ctx, "ulower: the text is not valid UTF-8", -1);
    return;
  }
  sqlite3_result_text64(ctx, lower->data(), lower->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Status register_ulower(sqlite3* db) {
  // SQLITE_DETERMINISTIC promises the same output for the same input, which lets SQLite evaluate a
  // call on constants just once.
  int rc = sqlite3_create_function_v2(db, "ulower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &ulower_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return err(db_error(db));
  return {};
}

}  // namespace vesko::store
