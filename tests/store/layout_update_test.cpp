#include "store/layout_update.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "base/text.h"
#include "common/previous_layout.h"
#include "common/segment.h"
#include "records/summary.h"
#include "store/history.h"
#include "store/library.h"
#include "store/queries.h"
#include "store_fixture.h"

namespace vesko::store {
namespace {

using testing::RawDb;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr int kNotes = 400;

void open_now(History& h) {
  auto n = count_by_period(h, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(n.ok()) << n.error();
}

// The previous layout, its file size once made.
std::uintmax_t make_previous_layout(const std::string& path) {
  testing_support::make_previous_layout(path, kNotes, 4000);
  return fs::file_size(path);
}

std::int64_t new_note(History& h) {
  Note n;
  n.created_ms = 1;
  auto id = insert_note(h, n);
  EXPECT_TRUE(id.ok()) << id.error();
  return id ? *id : -1;
}

// The update is told from its start to its end, keeps the id counter, and gives the old
// table's pages back: the file ends no larger than before (its new column is a short line a
// note), not larger by the old table.
TEST(LayoutUpdate, PreviousLayoutIsCopiedWithProgressKeepingTheCounterAndTheFileSize) {
  TempDir dir;
  const std::string path = dir / "history.db";
  const auto before = make_previous_layout(path);

  std::vector<UpdateProgress> told;
  {
    History h(path, [&](const UpdateProgress& p) { told.push_back(p); });
    open_now(h);
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told.front().done, 0u);
    // Every note copied, then read again for the tag table (the copy dropped its triggers):
    // told as one pass over the notes, as the window counts them.
    EXPECT_EQ(told.front().total, static_cast<std::uint64_t>(kNotes));
    EXPECT_FALSE(told.front().finished);
    EXPECT_TRUE(told.back().finished);
    EXPECT_EQ(told.back().done, static_cast<std::uint64_t>(kNotes));
    for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i].done, told[i - 1].done);
    EXPECT_EQ(new_note(h), kNotes + 2);
  }
  RawDb db(path);
  EXPECT_EQ(db.one("SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'snippet'"), "1");
  EXPECT_EQ(db.one("PRAGMA freelist_count"), "0");
  EXPECT_EQ(db.one("SELECT count(*) FROM store_upkeep"), "0");
  EXPECT_LE(fs::file_size(path), before + before / 20);

  // A file in the layout is not updated again, and nothing is told.
  told.clear();
  History again(path, [&](const UpdateProgress& p) { told.push_back(p); });
  open_now(again);
  EXPECT_TRUE(told.empty());
}

// A file from before the tag table gets it from every note's tags, told like any update, in
// place: no old table was dropped, so the file is not rewritten.
TEST(LayoutUpdate, AFileWithoutTheTagTableGetsItFromTheNotesTags) {
  TempDir dir;
  const std::string path = dir / "history.db";
  {
    History h(path);
    for (int i = 0; i < 30; ++i) {
      Note n;
      n.created_ms = 1000 + i;
      n.title = "Note " + std::to_string(i);
      if (i % 3 == 0) n.tags = {"work"};
      if (i % 5 == 0) n.tags.push_back("home");
      ASSERT_TRUE(insert_note(h, n).ok());
    }
  }
  {
    RawDb db(path);
    db.exec(
        "DROP TRIGGER notes_tags_ai; DROP TRIGGER notes_tags_au; DROP TRIGGER notes_tags_ad;"
        "DROP TABLE note_tags;"
        "UPDATE notes SET tags = '[\"work\"' WHERE title = 'Note 1';");
  }
  std::vector<UpdateProgress> told;
  History h(path, [&](const UpdateProgress& p) { told.push_back(p); });
  NotesQuery q;
  q.tag = "work";
  auto work = list_note_items(h, q);
  ASSERT_TRUE(work.ok()) << work.error();
  std::vector<std::string> titles;
  for (const auto& item : *work) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Note 27", "Note 24", "Note 21", "Note 18", "Note 15",
                                              "Note 12", "Note 9", "Note 6", "Note 3", "Note 0"}));
  auto counts = note_tag_counts(h);
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(*counts,
            (std::vector<std::pair<std::string, std::int64_t>>{{"home", 6}, {"work", 10}}));
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told.front().total, 30u);
  EXPECT_TRUE(told.back().finished);
  EXPECT_EQ(told.back().done, 30u);
  {
    RawDb db(path);
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name = 'store_upkeep'"), "0");
  }
  // Kept from now on by the writers, and not made again at the next open.
  Note n;
  n.created_ms = 5000;
  n.title = "Newest";
  n.tags = {"work"};
  ASSERT_TRUE(insert_note(h, n).ok());
  work = list_note_items(h, q);
  ASSERT_TRUE(work.ok() && !work->empty());
  EXPECT_EQ(work->front().title, "Newest");
  told.clear();
  History again(path, [&](const UpdateProgress& p) { told.push_back(p); });
  open_now(again);
  EXPECT_TRUE(told.empty());
}

// A process that ends in the middle of the update leaves the file as it was; the next open
// starts over and finishes, counter and all.
TEST(LayoutUpdate, AnUpdateInterruptedStartsOverAtTheNextOpen) {
  TempDir dir;
  const std::string path = dir / "history.db";
  make_previous_layout(path);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ends the process where a user would: inside the update's transaction.
    History h(path, [](const UpdateProgress&) { _exit(7); });
    (void)count_by_period(h, std::nullopt, std::nullopt, true);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);
  {
    RawDb db(path);
    EXPECT_EQ(db.one("SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'snippet'"),
              "0");
  }

  bool finished = false;
  History h(path, [&](const UpdateProgress& p) { finished = finished || p.finished; });
  open_now(h);
  EXPECT_TRUE(finished);
  EXPECT_EQ(new_note(h), kNotes + 2);
  RawDb db(path);
  EXPECT_EQ(db.one("SELECT count(*) FROM notes"), std::to_string(kNotes + 1));
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name = 'notes_rebuilt'"), "0");
}

// The compaction is marked in the update's transaction: when it did not run (the process
// ended first, or another process held the file), a later open runs it.
TEST(LayoutUpdate, ACompactionLeftMarkedRunsAtALaterOpen) {
  TempDir dir;
  const std::string path = dir / "history.db";
  {
    History h(path);
    open_now(h);
  }
  {
    RawDb db(path);
    db.exec(
        "CREATE TABLE scratch (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO scratch SELECT randomblob(4000) FROM n;"
        "DROP TABLE scratch;"
        "CREATE TABLE store_upkeep (what TEXT PRIMARY KEY);"
        "INSERT INTO store_upkeep VALUES ('compact');");
    EXPECT_NE(db.one("PRAGMA freelist_count"), "0");
  }
  History h(path);
  open_now(h);
  RawDb db(path);
  EXPECT_EQ(db.one("PRAGMA freelist_count"), "0");
  EXPECT_EQ(db.one("SELECT count(*) FROM store_upkeep"), "0");
}

// Each turn's text in note_turns and the whole transcript again as JSON in the notes' rows, as
// the versions before the kept turns wrote them, for the given notes (ids from 1). A note's
// full-text body is `bodies[i]` where given, else its note_body.
void write_turns_layout_of_before(const std::string& path, const std::vector<Note>& notes,
                                  const std::map<std::size_t, std::string>& bodies) {
  {
    History h(path);
    open_now(h);
  }
  RawDb db(path);
  db.exec(
      "BEGIN; DROP TABLE turn_layout;"
      "CREATE TABLE note_turns (id INTEGER PRIMARY KEY, speaker TEXT, start REAL NOT NULL, "
      "text TEXT NOT NULL);"
      "CREATE TABLE turn_layout (note_id INTEGER PRIMARY KEY, said_from INTEGER NOT NULL, "
      "starts BLOB NOT NULL);");
  auto run = [&](const char* sql, auto&& bind) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql, -1, &s, nullptr), SQLITE_OK);
    bind(s);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db.get());
    sqlite3_finalize(s);
  };
  auto text = [](sqlite3_stmt* s, int col, const std::string& t) {
    sqlite3_bind_text(s, col, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  };
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    const std::int64_t id = static_cast<std::int64_t>(i) + 1;
    const std::string body = bodies.count(i) ? bodies.at(i) : note_body(n);
    const std::string json =
        n.title == "damaged" ? std::string("[{\"text\":") : write_segments(n.segments);
    run("INSERT INTO notes (id, created_ms, title, segments) VALUES (?1, ?2, ?3, ?4)",
        [&](sqlite3_stmt* s) {
          sqlite3_bind_int64(s, 1, id);
          sqlite3_bind_int64(s, 2, n.created_ms);
          text(s, 3, n.title);
          text(s, 4, json);
        });
    run("INSERT INTO notes_fts (rowid, body) VALUES (?1, ?2)", [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, id);
      text(s, 2, body);
    });
    std::string starts;
    std::int64_t said = 0;
    for (std::size_t k = 0; k < n.segments.size(); ++k) {
      if (k) ++said;
      const auto at = static_cast<std::uint32_t>(said);
      starts.append(reinterpret_cast<const char*>(&at), sizeof at);
      said += static_cast<std::int64_t>(count_code_points(n.segments[k].text));
      run("INSERT INTO note_turns (id, speaker, start, text) VALUES (?1, ?2, ?3, ?4)",
          [&](sqlite3_stmt* s) {
            sqlite3_bind_int64(s, 1, (id << 20) + static_cast<std::int64_t>(k));
            if (n.segments[k].speaker) text(s, 2, *n.segments[k].speaker);
            sqlite3_bind_double(s, 3, n.segments[k].start);
            text(s, 4, n.segments[k].text);
          });
    }
    run("INSERT INTO turn_layout (note_id, said_from, starts) VALUES (?1, ?2, ?3)",
        [&](sqlite3_stmt* s) {
          sqlite3_bind_int64(s, 1, id);
          sqlite3_bind_int64(s, 2, static_cast<std::int64_t>(count_code_points(body)) - said);
          sqlite3_bind_blob(s, 3, starts.data(), static_cast<int>(starts.size()), SQLITE_TRANSIENT);
        });
  }
  db.exec("COMMIT; VACUUM;");
}

// A file that kept each turn's text twice besides the full-text body is brought to the
// transcript kept once, part by part: every transcript reads as it did, a body indexed from
// other text is indexed again, a transcript that doesn't read stays as it was stored, and the
// old table and column give their pages back to the file system.
TEST(LayoutUpdate, TurnsKeptTwiceAreKeptOnceWithEveryTranscriptAsItWas) {
  TempDir dir;
  const std::string path = dir / "history.db";
  std::vector<Note> notes;
  for (int i = 0; i < 450; ++i) {
    Note n;
    n.created_ms = 1000 + i;
    n.title = "Meeting " + std::to_string(i);
    for (int k = 0; k < 40; ++k)
      n.segments.push_back(testing_support::seg(
          k % 3 ? std::optional<std::string>("Speaker " + std::to_string(k % 4)) : std::nullopt,
          "turn " + std::to_string(k) + " of note " + std::to_string(i) + " \xc3\xa9t\xc3\xa9 " +
              std::string(static_cast<std::size_t>(k % 7) * 20, 'x'),
          k * 2.5, k * 2.5 + 1.25));
    notes.push_back(std::move(n));
  }
  notes[3].title = "damaged";
  notes[7].segments.clear();
  write_turns_layout_of_before(path, notes, {{5, "indexed from another text"}});
  const auto before = fs::file_size(path);

  std::vector<UpdateProgress> told;
  History h(path, [&](const UpdateProgress& p) { told.push_back(p); });
  open_now(h);
  ASSERT_GE(told.size(), 2u);
  EXPECT_TRUE(told.back().finished);
  EXPECT_EQ(told.back().done, notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    auto got = get_note(h, static_cast<std::int64_t>(i) + 1);
    ASSERT_TRUE(got.ok() && got->has_value()) << i;
    const auto& want = i == 3 ? std::vector<Segment>() : notes[i].segments;
    ASSERT_EQ((*got)->segments.size(), want.size()) << i;
    for (std::size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ((*got)->segments[k].speaker, want[k].speaker) << i << " " << k;
      EXPECT_EQ((*got)->segments[k].text, want[k].text) << i << " " << k;
      EXPECT_EQ((*got)->segments[k].start, want[k].start) << i << " " << k;
      EXPECT_EQ((*got)->segments[k].end, want[k].end) << i << " " << k;
    }
  }
  RawDb db(path);
  EXPECT_EQ(db.one("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'another'"), "0");
  EXPECT_EQ(db.one("SELECT rowid FROM notes_fts WHERE notes_fts MATCH '\"of note 5 \"'"), "6");
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE name = 'note_turns'"), "0");
  EXPECT_EQ(db.one("SELECT count(*) FROM notes WHERE segments <> ''"), "1");
  EXPECT_EQ(db.one("SELECT segments FROM notes WHERE id = 4"), "[{\"text\":");
  EXPECT_EQ(db.one("PRAGMA freelist_count"), "0");
  EXPECT_LT(fs::file_size(path), before * 3 / 4);

  told.clear();
  History again(path, [&](const UpdateProgress& p) { told.push_back(p); });
  open_now(again);
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace vesko::store
