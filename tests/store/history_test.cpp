#include "store/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/atomic_file.h"
#include "base/log.h"
#include "store/entries.h"
#include "store/library.h"
#include "store/note_delete.h"
#include "store/queries.h"
#include "store/sql.h"
#include "store_fixture.h"

namespace vesko::store {
namespace {

using testing::dictation;
using testing::RawDb;
using testing::TempDir;
using testing::titled;
using testing::words;
namespace fs = std::filesystem;

// Opens the connection of `h` through an operation that needs the database.
void open_now(History& h) {
  auto n = count_by_period(h, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(n.ok()) << n.error();
}

std::vector<std::string> columns(RawDb& db, const std::string& table) {
  return db.rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

const std::vector<std::string> kNotesLayout = {
    "id",      "created_ms",     "title",           "seconds",     "my_notes",          "summary",
    "tags",    "audio_path",     "transcript_path", "error",       "summary_server_id", "bookmarks",
    "state",   "server_session", "imported",        "import_hash", "speakers",          "lead",
    "snippet", "segments"};

TEST(StoreOpen, FreshDatabaseHasTheWholeSchema) {
  TempDir dir;
  History h(dir / "data/nested/history.db");  // the folders do not exist yet
  open_now(h);
  ASSERT_TRUE(fs::exists(dir / "data/nested/history.db"));

  RawDb db(h.path());
  EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
  auto objects = db.rows(
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE '%fts_%' AND name NOT "
      "LIKE 'sqlite_%' ORDER BY type, name");
  EXPECT_EQ(objects, (std::vector<std::string>{"index entries_created",
                                               "index note_tags_note",
                                               "index note_voices_note",
                                               "index note_voices_speaker",
                                               "index notes_created",
                                               "index notes_titles",
                                               "index notes_unsummarized",
                                               "index todo_mine_note",
                                               "table deleted_recordings",
                                               "table entries",
                                               "table entries_fts",
                                               "table entry_words",
                                               "table import_pause",
                                               "table import_queue",
                                               "table note_tags",
                                               "table note_voices",
                                               "table notes",
                                               "table notes_fts",
                                               "table notes_stems",
                                               "table notes_stems_config",
                                               "table notes_stems_content",
                                               "table notes_stems_data",
                                               "table notes_stems_docsize",
                                               "table notes_stems_idx",
                                               "table todo_done",
                                               "table todo_items",
                                               "table todo_mine",
                                               "table turn_layout",
                                               "trigger entries_ad",
                                               "trigger entries_ai",
                                               "trigger entries_au",
                                               "trigger notes_tags_ad",
                                               "trigger notes_tags_ai",
                                               "trigger notes_tags_au"}));
  EXPECT_EQ(columns(db, "notes"), kNotesLayout);
  EXPECT_EQ(columns(db, "note_voices").back(), "kept_ms");

  // The pause table holds one row at most.
  db.exec("INSERT INTO import_pause (id, reason, until_ms) VALUES (1, 'x', 0)");
  EXPECT_NE(
      sqlite3_exec(db.get(), "INSERT INTO import_pause (id, reason, until_ms) VALUES (2, 'y', 0)",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
}

TEST(StoreOpen, IdsOfDeletedNotesAreNeverGivenAgain) {
  TempDir dir;
  History h(dir / "history.db");
  auto add = [&] {
    Note n;
    n.created_ms = 1000;
    auto id = insert_note(h, n);
    EXPECT_TRUE(id.ok()) << id.error();
    return id ? *id : 0;
  };
  ASSERT_EQ(add(), 1);
  const std::int64_t newest = add();
  ASSERT_TRUE(delete_note_rows(h, {newest}).ok());
  EXPECT_EQ(add(), newest + 1);
}

TEST(StoreOpen, OldDatabaseMigratesAndASecondOpenChangesNothing) {
  TempDir dir;
  std::string path = dir / "history.db";
  {
    // A notes table from before bookmarks and states, with one row, and a voices table from
    // before kept_ms.
    RawDb old(path);
    old.exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, created_ms INTEGER NOT NULL, title TEXT NOT "
        "NULL DEFAULT '', seconds REAL NOT NULL DEFAULT 0, segments TEXT NOT NULL DEFAULT '[]', "
        "my_notes TEXT NOT NULL DEFAULT '', summary TEXT, tags TEXT NOT NULL DEFAULT '[]', "
        "audio_path TEXT, transcript_path TEXT, error TEXT, summary_server_id TEXT, "
        "server_session TEXT);"
        "INSERT INTO notes (id, created_ms, title, segments) VALUES (7, 1000, 'Old', "
        "'[{\"start\":0,\"end\":1,\"text\":\"hello there\",\"speaker\":\"Ana\"},"
        "{\"start\":1,\"end\":2,\"text\":\"hi\",\"speaker\":\"Bo\"}]');"
        "INSERT INTO notes (id, created_ms, title) VALUES (9, 2000, 'Newest, deleted');"
        "DELETE FROM notes WHERE id = 9;"
        "CREATE TABLE import_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, "
        "stage TEXT NOT NULL DEFAULT 'file', note_id INTEGER);"
        "INSERT INTO import_queue (path, stage, note_id) VALUES ('', 'summary', 8);"
        "CREATE TABLE note_voices (id INTEGER PRIMARY KEY, note_id INTEGER NOT NULL, speaker TEXT "
        "NOT NULL, label TEXT NOT NULL, seconds REAL NOT NULL, embedding BLOB NOT NULL, named_ms "
        "INTEGER, recognized INTEGER NOT NULL DEFAULT 0, suggestion TEXT);");
  }
  {
    History h(path);
    open_now(h);
  }
  RawDb db(path);
  // The old table is rebuilt in the new layout, the transcript last, with its digest.
  EXPECT_EQ(columns(db, "notes"), kNotesLayout);
  EXPECT_EQ(
      db.one("SELECT bookmarks, state, imported, speakers, lead, snippet FROM notes WHERE id = 7"),
      "[]|done|NULL|[\"Ana\",\"Bo\"]|hello there hi|hello there hi");
  EXPECT_EQ(columns(db, "note_voices").back(), "kept_ms");
  // Its transcript is kept once, in the note's searchable text: the turns stand after its title,
  // tags, speakers, notes, summary and bookmarks, "Old\n\nAna Bo\n\n\n\n", where the layout
  // places them, with their times and speakers beside.
  EXPECT_EQ(db.one("SELECT segments FROM notes WHERE id = 7"), "");
  EXPECT_EQ(db.one("SELECT body FROM notes_fts WHERE rowid = 7"),
            "Old\n\nAna Bo\n\n\n\nhello there hi");
  EXPECT_EQ(db.one("SELECT said_from, hex(starts), said_bytes, hex(bytes), hex(who) FROM "
                   "turn_layout WHERE note_id = 7"),
            "15|000000000C000000|15|000000000C0000000F000000|0100000002000000");
  // The old file had no full-text row for it, in which the turns' places are counted.
  EXPECT_EQ(db.one("SELECT rowid FROM notes_fts WHERE notes_fts MATCH 'there'"), "7");

  std::string version = db.one("PRAGMA schema_version");
  {
    History again(path);
    open_now(again);
    auto note = get_note(again, 7);
    ASSERT_TRUE(note.ok()) << note.error();
    ASSERT_TRUE(note->has_value());
    EXPECT_EQ((*note)->title, "Old");
    ASSERT_EQ((*note)->segments.size(), 2u);
    EXPECT_EQ((*note)->segments[1].speaker, "Bo");
    EXPECT_EQ((*note)->segments[1].text, "hi");
    EXPECT_EQ((*note)->segments[1].start, 1);
    EXPECT_EQ((*note)->segments[1].end, 2);
  }
  EXPECT_EQ(db.one("PRAGMA schema_version"), version);
  // The queued import names note 8, made and deleted after the old table's last row: a new
  // note takes neither that id nor any before it.
  History later(path);
  Note n;
  n.created_ms = 3000;
  auto id = insert_note(later, n);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, 9);
}

// A file whose table already has growing ids and the transcript's digest, from before the list
// snippet: the snippet is made from what is stored, without reading a transcript. A summary
// that doesn't read shows what was said.
TEST(StoreOpen, TableWithoutListSnippetsGetsThemFromItsColumns) {
  TempDir dir;
  const std::string path = dir / "history.db";
  struct Row {
    const char* my_notes;
    const char* summary;  // SQL
    std::string snippet;
  };
  const std::string long_mine(170, 'm');
  const Row rows[] = {
      {"", R"('{"title":"t","summary":"Short \u00e9t\u00e9  text","key_points":[{"a":[1]}]}')",
       "Short été text"},
      {" my\n own ", R"('{"summary":"s"}')", "my own"},
      {long_mine.c_str(), "NULL", std::string(160, 'm') + "\u2026"},
      {"  ", R"('{"summary":5,"title":"t"}')", "what was said"},
      {"", R"('{"summary":"   "}')", "what was said"},
      {"", R"('{"summary":"cut off')", "what was said"},
      {"", R"('{"summary":"ok"} trailing')", "what was said"},
      {"", R"('["summary"]')", "what was said"},
      {"", "NULL", "what was said"},
  };
  {
    RawDb old(path);
    old.exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, created_ms INTEGER NOT NULL, "
        "title TEXT NOT NULL DEFAULT '', seconds REAL NOT NULL DEFAULT 0, my_notes TEXT NOT NULL "
        "DEFAULT '', summary TEXT, tags TEXT NOT NULL DEFAULT '[]', audio_path TEXT, "
        "transcript_path TEXT, error TEXT, summary_server_id TEXT, bookmarks TEXT NOT NULL "
        "DEFAULT '[]', state TEXT NOT NULL DEFAULT 'done', server_session TEXT, imported TEXT, "
        "import_hash TEXT, speakers TEXT NOT NULL DEFAULT '[]', lead TEXT NOT NULL DEFAULT '', "
        "segments TEXT NOT NULL DEFAULT '[]');");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      std::string mine;
      for (const char* c = rows[i].my_notes; *c; ++c)
        mine += *c == '\'' ? "''" : std::string(1, *c);
      // The transcript doesn't read: only the digest beside it may be used.
      old.exec(
          "INSERT INTO notes (id, created_ms, title, my_notes, summary, speakers, lead, "
          "segments) VALUES (" +
          std::to_string(i + 1) + ", " + std::to_string(i + 1) + ", 'n', '" + mine + "', " +
          rows[i].summary + ", '[\"Ana\"]', 'what was said', 'damaged')");
    }
  }
  {
    History h(path);
    open_now(h);
    auto listed = list_note_items(h, NotesQuery{});
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), std::size(rows));
    for (const auto& item : *listed) {
      const Row& row = rows[static_cast<std::size_t>(item.id - 1)];
      EXPECT_EQ(item.snippet, row.snippet) << row.summary;
      EXPECT_EQ(item.speakers, std::vector<std::string>{"Ana"});
    }
  }
  RawDb db(path);
  EXPECT_EQ(columns(db, "notes"), kNotesLayout);
  EXPECT_EQ(db.one("SELECT count(*) FROM notes WHERE segments = 'damaged' AND lead = "
                   "'what was said'"),
            std::to_string(std::size(rows)));
  const std::string version = db.one("PRAGMA schema_version");
  {
    History again(path);
    open_now(again);
  }
  EXPECT_EQ(db.one("PRAGMA schema_version"), version);
}

TEST(StoreOpen, OrphanTodosArePurgedAndOnlyThenTheLogIsCleared) {
  TempDir dir;
  std::string path = dir / "history.db";
  {
    History h(path);
    open_now(h);
  }
  auto wal_size = [&] { return fs::file_size(path + "-wal"); };
  {
    RawDb db(path);
    db.exec("INSERT INTO notes (id, created_ms) VALUES (1, 0)");
    db.exec("INSERT INTO todo_done VALUES (1, 'keep', 5), (2, 'orphan', 5)");
    db.exec("INSERT INTO todo_mine (note_id, task, created_ms) VALUES (1, 'keep', 0), (3, 'x', 0)");
    History h(path);
    open_now(h);
    EXPECT_EQ(db.rows("SELECT note_id FROM todo_done UNION ALL SELECT note_id FROM todo_mine"),
              (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(wal_size(), 0u);  // the purge checkpointed
  }
  {
    RawDb db(path);
    db.exec("INSERT INTO notes (id, created_ms) VALUES (2, 0)");
    ASSERT_GT(wal_size(), 0u);
    History h(path);
    open_now(h);
    EXPECT_GT(wal_size(), 0u);  // nothing purged, so no checkpoint
  }
}

// The application and the "mcp" process may make the file together on a first start: each
// waits for the other's schema instead of failing with "database is locked".
TEST(StoreOpen, TwoProcessesMakingTheFileAtOnceBothOpen) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    History a(dir / "history.db"), b(dir / "history.db");
    Result<std::uint64_t> ra = err("not run"), rb = err("not run");
    std::thread other([&] { rb = count_by_period(b, std::nullopt, std::nullopt, true); });
    ra = count_by_period(a, std::nullopt, std::nullopt, true);
    other.join();
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();
    RawDb db(dir / "history.db");
    EXPECT_EQ(columns(db, "notes"), kNotesLayout);
  }
}

TEST(StoreOpen, LooksNeverCreateTheFile) {
  TempDir dir;
  History h(dir / "data/history.db");
  EXPECT_EQ(count_entries(h).value_or(99), 0u);
  EXPECT_EQ(count_entries_before(h, 5).value_or(99), 0u);
  EXPECT_TRUE(entry_audio_paths(h)->empty());
  EXPECT_TRUE(search_entries(h, words("hello"))->empty());
  EXPECT_TRUE(delete_entries(h, {1, 2})->empty());
  EXPECT_TRUE(delete_entries_before(h, std::nullopt)->empty());
  EXPECT_FALSE(data_version(h).has_value());
  h.retry_wal_checkpoint();
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(StoreOpen, AFailedOpenIsRetriedByTheNextOperation) {
  TempDir dir;
  testing::write_file(dir / "blocker", "a file where the data folder should be");
  History h(dir / "blocker/history.db");
  EXPECT_FALSE(insert_entry(h, dictation(0, "x")).ok());
  fs::remove(dir / "blocker");
  auto id = insert_entry(h, dictation(0, "x"));
  EXPECT_TRUE(id.ok()) << id.error();
}

// A file system of the test's own, in a mount namespace no other process sees, small enough to
// fill; none when the test can't have one.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at) : at_(at) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return;
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills it to its last byte.
  void fill() {
    std::ofstream out(at_ + "/filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
    std::ofstream last(at_ + "/filler-end", std::ios::binary);
    while (last.put('x') && last.flush()) {
    }
  }
  void make_room() {
    fs::remove(at_ + "/filler");
    fs::remove(at_ + "/filler-end");
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

// A connection opened on a full disk can't make the shared-memory index beside the log, which
// SQLite reports as an I/O error, for reads too: it is told as the disk being full, and once
// there is room again the file holds what it had and takes the next write.
TEST(StoreFullDisk, AConnectionOpenedOnAFullDiskIsToldTheDiskIsFull) {
  TempDir dir;
  SmallDisk disk(dir / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "needs a private mount namespace and a tmpfs";
  const std::string path = dir / "disk/history.db";
  {
    History before(path);
    ASSERT_TRUE(insert_entry(before, dictation(1, "kept before")).ok());
    // The last connection to go takes the log and its index with it.
    before.close();
  }
  ASSERT_FALSE(fs::exists(path + "-shm"));
  disk.fill();

  History h(path);
  auto added = insert_entry(h, dictation(2, "said on a full disk"));
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(error_number_of(added.error()), ENOSPC) << added.error();
  auto counted = count_by_period(h, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(error_number_of(counted.error()), ENOSPC) << counted.error();

  disk.make_room();
  ASSERT_TRUE(insert_entry(h, dictation(3, "said with room")).ok());
  RawDb db(path);
  EXPECT_EQ(db.rows("SELECT text FROM entries ORDER BY id"),
            (std::vector<std::string>{"kept before", "said with room"}));
}

TEST(Ulower, LowerCasesTextAndRefusesEverythingElse) {
  TempDir dir;
  History h(dir / "history.db");
  struct Case {
    const char* arg;
    const char* want;  // nullptr: the statement fails
  } cases[] = {
      {"'ÀB'", "àb"},
      {"'ΟΔΟΣ'", "οδος"},
      {"'ΣΑΣ ΣΟΣ'", "σας σος"},
      {"'İ'", "i̇"},
      {"'Straße ABC'", "straße abc"},
      {"''", ""},
      {"'@AZ[`az{ 09'", "@az[`az{ 09"},  // ASCII alone, around the letters' edges
      {"'ABC Ä'", "abc ä"},
      {"NULL", nullptr},
      {"12", nullptr},
      {"x'41'", nullptr},
      {"CAST(x'c328' AS TEXT)", nullptr},  // not UTF-8
  };
  for (const auto& c : cases) {
    auto r = h.run([&](Connection& conn) -> Result<std::string> {
      Stmt s(conn, std::string("SELECT ulower(") + c.arg + ")");
      if (!s.ok()) return err(s.error());
      STORE_TRY(row, s.step());
      if (!row) return err("no row");
      return s.text(0);
    });
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.arg << ": " << r.error();
      EXPECT_EQ(*r, c.want) << c.arg;
    } else {
      EXPECT_FALSE(r.ok()) << c.arg << " gave " << *r;
    }
  }
}

// Whether any statement of the connection is still running (holding its read open).
bool any_statement_running(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    if (sqlite3_stmt_busy(s)) return true;
  return false;
}

TEST(CachedStatements, AreKeptResetAndPreparedAfreshForASecondUser) {
  TempDir dir;
  History h(dir / "history.db");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(insert_entry(h, dictation(i, "text " + std::to_string(i))).ok());
  const std::string sql = "SELECT created_ms FROM entries ORDER BY created_ms";
  auto r = h.run([&](Connection& c) -> Status {
    const std::size_t kept = c.kept.size();
    for (int round = 0; round < 2; ++round) {
      CachedStmt outer(c, sql);
      STORE_TRY(first, outer->step());
      EXPECT_TRUE(first);
      {
        // The same text while the first is half read: its own statement, from the start.
        CachedStmt inner(c, sql);
        STORE_TRY(row, inner->step());
        EXPECT_TRUE(row);
        EXPECT_EQ(*inner->int64(0), 0);
        STORE_TRY(next, inner->step());
        EXPECT_TRUE(next);
        EXPECT_EQ(*inner->int64(0), 1);
      }
      STORE_TRY(second, outer->step());
      EXPECT_TRUE(second);
      EXPECT_EQ(*outer->int64(0), 1);
    }
    EXPECT_EQ(c.kept.size(), kept + 1);
    EXPECT_FALSE(any_statement_running(c.get()));
    // A statement that can't be prepared reports its error and is not kept.
    {
      CachedStmt bad(c, "SELECT x FROM nowhere");
      EXPECT_FALSE(bad->ok());
      EXPECT_NE(bad->error().find("nowhere"), std::string::npos) << bad->error();
    }
    EXPECT_EQ(c.kept.size(), kept + 1);
    // Inside one read transaction every read sees the file as the first one did, whatever
    // another connection writes meanwhile; after it, the next read sees the write.
    auto count = [&]() -> Result<std::int64_t> {
      CachedStmt s(c, "SELECT count(*) FROM entries");
      STORE_TRY(row, s->step());
      if (!row) return err("no row");
      return s->int64(0);
    };
    {
      ReadTransaction snapshot(c.get());
      EXPECT_EQ(*count(), 3);
      RawDb other(h.path());
      other.exec("INSERT INTO entries (created_ms, text) VALUES (9, 'more')");
      EXPECT_EQ(*count(), 3);
    }
    EXPECT_TRUE(sqlite3_get_autocommit(c.get()));
    EXPECT_EQ(*count(), 4);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error();
}

TEST(StoreConnections, AWriterWaitsForTheOtherConnectionInsteadOfFailing) {
  TempDir dir;
  History a(dir / "history.db"), b(dir / "history.db");
  open_now(a);
  std::atomic<bool> holding{false};
  std::thread other([&] {
    auto s = b.run([&](Connection& c) -> Status {
      STORE_CHECK(exec(c.get(), "BEGIN IMMEDIATE"));
      STORE_CHECK(exec(c.get(), "INSERT INTO entries (created_ms, text) VALUES (1, 'b')"));
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return exec(c.get(), "COMMIT");
    });
    EXPECT_TRUE(s.ok()) << s.error();
  });
  while (!holding) std::this_thread::yield();
  auto id = insert_entry(a, dictation(2, "a"));
  other.join();
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(count_entries(a).value_or(0), 2u);
}

// A store file with two plain connections beside the store's own: one to hold or keep taking
// the write lock, one that waits for it.
class BusyWait : public ::testing::Test {
 protected:
  void SetUp() override { open_now(h); }

  TempDir dir;
  History h{dir / "history.db"};
  RawDb other{dir / "history.db"};
  RawDb waiting{dir / "history.db"};
};

// The other side commits back to back, leaving gaps of microseconds; a wait that tries again
// only every few tens of milliseconds keeps missing them and gives up.
TEST_F(BusyWait, FindsTheGapsBetweenBackToBackCommits) {
  RawDb& busy = other;
  set_busy_wait(waiting.get(), 2000);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    while (!stop) {
      busy.exec("BEGIN IMMEDIATE");
      busy.exec("INSERT INTO entries (created_ms, text) VALUES (1, 'busy')");
      busy.exec("COMMIT");
      ++commits;
    }
  });
  while (commits < 10) std::this_thread::yield();
  int failed = 0;
  for (int i = 0; i < 20; ++i) {
    if (sqlite3_exec(waiting.get(), "INSERT INTO entries (created_ms, text) VALUES (2, 'w')",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      ++failed;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(failed, 0) << sqlite3_errmsg(waiting.get());
}

// A lock held for good is waited out for the limit and then refused, not waited on for ever.
TEST_F(BusyWait, GivesUpAtItsLimit) {
  RawDb& holder = other;
  holder.exec("BEGIN IMMEDIATE");
  set_busy_wait(waiting.get(), 300);
  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(sqlite3_exec(waiting.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
              SQLITE_BUSY);
    EXPECT_STREQ(sqlite3_errmsg(waiting.get()), "database is locked");
    // Each wait has its own limit.
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(300 * (attempt + 1)));
  }
  holder.exec("COMMIT");
}

TEST(StoreConnections, DataVersionMovesOnlyForTheOtherConnectionsWrites) {
  TempDir dir;
  History a(dir / "history.db"), b(dir / "history.db");
  open_now(a);
  auto v0 = data_version(a);
  ASSERT_TRUE(v0.has_value());
  ASSERT_TRUE(insert_entry(a, dictation(0, "own write")).ok());
  EXPECT_EQ(data_version(a), v0);
  ASSERT_TRUE(insert_entry(b, dictation(0, "other write")).ok());
  auto v1 = data_version(a);
  EXPECT_NE(v1, v0);
  EXPECT_EQ(data_version(a), v1);
}

TEST(StoreConnections, AnAbandonedTransactionIsRolledBackByTheNextOperation) {
  TempDir dir;
  History a(dir / "history.db"), b(dir / "history.db");
  open_now(a);
  EXPECT_THROW((void)a.run([](Connection& c) -> Status {
    STORE_CHECK(exec(c.get(), "BEGIN IMMEDIATE"));
    STORE_CHECK(exec(c.get(), "INSERT INTO entries (created_ms, text) VALUES (1, 'lost')"));
    throw std::runtime_error("the operation broke off");
  }),
               std::runtime_error);

  auto note = insert_note(a, titled("after"));  // its own BEGIN IMMEDIATE
  ASSERT_TRUE(note.ok()) << note.error();
  auto other = insert_entry(b, dictation(0, "other process"));
  ASSERT_TRUE(other.ok()) << other.error();
  auto all = search_entries(a, Query{});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().text, "other process");
}

// A reader in the other process keeps the log in use; the checkpoint after a delete leaves it
// pending under the connection's key and warns once, and the retry clears it once the reader
// is gone. The database is reached through a symlinked folder, so the path History holds is
// not the one SQLite reports.
TEST(StoreCheckpoint, PendingCheckpointIsRetriedAfterTheReaderLeaves) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  History h(dir / "link/history.db");
  auto id = insert_entry(h, dictation(1, "to be deleted"));
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(insert_entry(h, dictation(2, "stays")).ok());
  std::string key = h.wal_key();
  ASSERT_FALSE(key.empty());
  EXPECT_NE(key, h.path());

  log::Capture capture("vesko_lib::history=warn");
  auto reader = std::make_unique<RawDb>(dir / "real/history.db");
  reader->exec("BEGIN");
  EXPECT_EQ(reader->one("SELECT count(*) FROM entries"), "2");

  auto deleted = delete_entries(h, {*id});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted->size(), 1u);
  EXPECT_TRUE(wal_pending(WalPending::query, key));
  ASSERT_TRUE(delete_entries(h, {12345}).ok());  // still in use: no second warning
  auto warnings = capture.records();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "history: the write-ahead log is in use by another process; clearing it later");

  h.retry_wal_checkpoint();  // the reader is still there
  EXPECT_TRUE(wal_pending(WalPending::query, key));

  reader.reset();
  h.retry_wal_checkpoint();
  EXPECT_FALSE(wal_pending(WalPending::query, key));
  EXPECT_EQ(fs::file_size(dir / "real/history.db-wal"), 0u);

  // A new pending spell warns again.
  RawDb again(dir / "real/history.db");
  again.exec("BEGIN");
  again.one("SELECT count(*) FROM entries");
  ASSERT_TRUE(delete_entries(h, {2}).ok());
  EXPECT_EQ(capture.records().size(), 2u);
  again.exec("COMMIT");
  wal_pending(WalPending::remove, key);
}

TEST(StoreCheckpoint, RetryWithTheFileGoneKeepsTheMark) {
  TempDir dir;
  History h(dir / "history.db");
  open_now(h);
  std::string key = h.wal_key();
  wal_pending(WalPending::add, key);
  fs::remove(dir / "history.db");
  h.retry_wal_checkpoint();
  EXPECT_TRUE(wal_pending(WalPending::query, key));
  EXPECT_FALSE(fs::exists(dir / "history.db"));
  wal_pending(WalPending::remove, key);
}

TEST(StoreCheckpoint, PendingListModes) {
  const std::string key = "/nowhere/history.db";
  EXPECT_FALSE(wal_pending(WalPending::add, key));
  EXPECT_TRUE(wal_pending(WalPending::add, key));
  EXPECT_TRUE(wal_pending(WalPending::query, key));
  EXPECT_TRUE(wal_pending(WalPending::remove, key));
  EXPECT_FALSE(wal_pending(WalPending::query, key));
}

// Deleted dictations leave the full-text index at once, whether FTS5 does this by itself or
// the delete merges the index.
TEST(StoreCheckpoint, DeletedTextLeavesTheIndex) {
  TempDir dir;
  History h(dir / "history.db");
  ASSERT_TRUE(insert_entry(h, dictation(1, "keep this one")).ok());
  auto id = insert_entry(h, dictation(2, "wxyz"));
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(delete_entries(h, {*id}).ok());
  RawDb db(h.path());
  for (const auto& block : db.rows("SELECT hex(block) FROM entries_fts_data"))
    EXPECT_EQ(block.find("777879"), std::string::npos) << "the trigram 'wxy' is still indexed";
  EXPECT_EQ(search_entries(h, words("keep"))->size(), 1u);
}

// The files lock is flock on history.db.files-lock; a second holder (a forked process) makes
// lock_files wait, while store operations go on: it is never taken under the store lock.
// Waits until a lock request of this process waits for `file` behind another holder (the
// kernel lists such a request in /proc/locks with "->").
bool files_lock_awaited(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const std::string pid = " " + std::to_string(::getpid()) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos &&
          line.find(inode) != std::string::npos)
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(FilesLock, WaitsForTheOtherProcessWithoutHoldingTheStore) {
  TempDir dir;
  History h(dir / "history.db");
  open_now(h);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    History mine(dir / "history.db");
    auto lock = mine.lock_files();
    char c = lock ? 'L' : 'F';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  EXPECT_TRUE(fs::exists(dir / "history.db.files-lock"));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto lock = h.lock_files();
    got = lock.has_value();
  });
  ASSERT_TRUE(files_lock_awaited(dir / "history.db.files-lock")) << "the waiter never asked";
  EXPECT_FALSE(got);
  auto id = insert_entry(h, dictation(0, "written while the lock is awaited"));
  EXPECT_TRUE(id.ok());
  EXPECT_FALSE(got);

  (void)!write(to_child[1], "r", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  waiter.join();
  EXPECT_TRUE(got);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
}  // namespace vesko::store
