#include "store/note_delete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "notes_fixture.h"
#include "store/import_queue.h"
#include "store/todo_ops.h"

namespace vesko::store {
namespace {

using testing::action;
using testing::RawDb;
using testing::summary_of;
using testing::titled;

using Strings = std::vector<std::string>;

TEST(RecordingFingerprint, HashesTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* name;  // the text whose fingerprint it must be
  };
  EXPECT_EQ(recording_fingerprint("abc"), "e71fa2190541574b7bab84f7414251ac");
  EXPECT_EQ(recording_fingerprint(""), "cbf29ce48422232584222325cbf29ce4");
  Case cases[] = {
      {"/home/u/Documents/Vesko Notes/Plan.wav", "Plan.wav"},
      {"/elsewhere/Plan.wav", "Plan.wav"},
      {"Plan.wav", "Plan.wav"},
      {"/notes/Plan.wav/", "Plan.wav"},
      {"/notes/./Plan.wav/.", "Plan.wav"},
      {"/", "/"},
      {"/notes/..", "/notes/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(recording_fingerprint(c.path), recording_fingerprint(c.name));
  }
  EXPECT_NE(recording_fingerprint("/notes/Plan.wav"), recording_fingerprint("/notes/plan.wav"));
  EXPECT_EQ(recording_fingerprint("x").size(), 32u);
}

class NoteDeleteTest : public testing::NotesFixture {
 protected:
  std::int64_t note(std::int64_t created_ms, NoteState state = NoteState::done,
                    std::optional<std::string> audio = std::nullopt) {
    Note n = titled("note " + std::to_string(created_ms));
    n.created_ms = created_ms;
    n.state = state;
    n.audio_path = std::move(audio);
    n.transcript_path = "/notes/n" + std::to_string(created_ms) + ".md";
    n.summary = summary_of("s");
    n.summary->action_items = {action("Do it")};
    auto id = insert(n);
    EXPECT_TRUE(add_todo(h, id, "mine", 1).ok());
    EXPECT_TRUE(set_todo_done(h, id, Source::ai, "do it", true, 1).ok());
    EXPECT_TRUE(enqueue_summary_stage(h, id).ok());
    RawDb db(h.path());
    db.exec("INSERT INTO note_voices (note_id, speaker, label, seconds, embedding) VALUES (" +
            std::to_string(id) + ", 'A', 'A', 9, x'00')");
    return id;
  }
  std::string count(const std::string& table, std::int64_t id) {
    RawDb db(h.path());
    std::string column =
        table == "notes" || table == "notes_fts" ? (table == "notes" ? "id" : "rowid") : "note_id";
    return db.one("SELECT count(*) FROM " + table + " WHERE " + column + " = " +
                  std::to_string(id));
  }
  void expect_gone(std::int64_t id, bool gone) {
    for (const char* table :
         {"notes", "notes_fts", "todo_done", "todo_mine", "note_voices", "import_queue"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(count(table, id), gone ? "0" : "1");
    }
  }
  Strings fingerprints() {
    RawDb db(h.path());
    return db.rows("SELECT fingerprint FROM deleted_recordings ORDER BY fingerprint");
  }
};

TEST_F(NoteDeleteTest, DeletingNotesRemovesEverythingKeptAboutThem) {
  auto a = note(1, NoteState::done, "/notes/Plan.wav");
  auto rec = note(2, NoteState::recording, "/notes/Live.wav");
  auto b = note(3, NoteState::partial);
  ASSERT_TRUE(h.run([&](Connection& c) {
                 return run(c.get(), "UPDATE notes SET summary_server_id = 'job' WHERE id = ?1", b);
               }).ok());

  auto deleted = delete_note_rows(h, {a, rec, b, 999});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  ASSERT_EQ(deleted->size(), 2u);
  const auto& first = (*deleted)[0].id == a ? (*deleted)[0] : (*deleted)[1];
  const auto& second = (*deleted)[0].id == a ? (*deleted)[1] : (*deleted)[0];
  EXPECT_EQ(first.audio_path, "/notes/Plan.wav");
  EXPECT_EQ(first.transcript_path, "/notes/n1.md");
  EXPECT_FALSE(first.summary_server_id);
  EXPECT_EQ(second.id, b);
  EXPECT_FALSE(second.audio_path);
  EXPECT_EQ(second.summary_server_id, "job");
  expect_gone(a, true);
  expect_gone(b, true);
  expect_gone(rec, false);
  // Only the recording is remembered, by its name's fingerprint alone.
  EXPECT_EQ(fingerprints(), Strings{recording_fingerprint("/elsewhere/Plan.wav")});
  EXPECT_EQ(wal_size(), 0u);
}

TEST_F(NoteDeleteTest, DeletingIdsThatDontExistStillClearsTheLog) {
  note(1);
  ASSERT_GT(wal_size(), 0u);
  auto deleted = delete_note_rows(h, {42});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted->empty());
  EXPECT_EQ(wal_size(), 0u);
  EXPECT_TRUE(delete_note_rows(h, {})->empty());
}

TEST_F(NoteDeleteTest, DeletingBeforeATime) {
  auto at_100 = note(100);
  auto at_50 = note(50, NoteState::done, "/n/old.wav");
  auto rec = note(10, NoteState::recording);

  auto none = delete_notes_before(h, 10);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_GT(wal_size(), 0u);  // nothing deleted: no checkpoint

  auto older = delete_notes_before(h, 100);
  ASSERT_TRUE(older.ok()) << older.error();
  ASSERT_EQ(older->size(), 1u);
  EXPECT_EQ(older->front().id, at_50);
  expect_gone(at_100, false);

  auto all = delete_notes_before(h, std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().id, at_100);
  expect_gone(rec, false);
}

TEST_F(NoteDeleteTest, DeletingEverythingOldVacuumsTheFile) {
  Note big = titled("big");
  big.my_notes = std::string(200000, 'x');
  for (int i = 0; i < 10; ++i) insert(big);
  RawDb db(h.path());
  ASSERT_TRUE(delete_notes_before(h, std::nullopt).ok());
  EXPECT_EQ(db.one("PRAGMA freelist_count"), "0");
}

TEST_F(NoteDeleteTest, AFailureBeforeTheCommitChangesNothing) {
  auto id = note(1, NoteState::done, "/n/a.wav");
  deny([](int action, const std::string& table, const std::string&) {
    return action == SQLITE_DELETE && table == "notes";
  });
  EXPECT_FALSE(delete_note_rows(h, {id}).ok());
  EXPECT_FALSE(delete_notes_before(h, std::nullopt).ok());
  deny([](int, const std::string&, const std::string&) { return false; });
  expect_gone(id, false);
  EXPECT_TRUE(fingerprints().empty());
}

// The delete reads its rows and then deletes them. A write of the other process that comes
// in between must wait for the delete, not make it fail.
TEST_F(NoteDeleteTest, TheOtherProcessCantWriteBetweenTheReadAndTheDelete) {
  auto gone = note(1, NoteState::done, "/n/a.wav");
  auto kept = note(2);
  RawDb other(h.path());
  sqlite3_busy_timeout(other.get(), 0);
  int other_rc = -1;
  const std::string write =
      "UPDATE notes SET title = 'elsewhere' WHERE id = " + std::to_string(kept);
  deny([&](int action, const std::string& table, const std::string&) {
    if (action == SQLITE_DELETE && table == "notes_fts" && other_rc == -1)
      other_rc = sqlite3_exec(other.get(), write.c_str(), nullptr, nullptr, nullptr);
    return false;
  });
  auto deleted = delete_note_rows(h, {gone});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ(other_rc & 0xff, SQLITE_BUSY);
  expect_gone(gone, true);
  EXPECT_EQ(fingerprints().size(), 1u);
}

// Once the rows are deleted, a failing clean-up after the commit must not lose the list the
// file housekeeping needs: without it the recordings and Markdown files would stay on disk.
TEST_F(NoteDeleteTest, AFailedCheckpointAfterTheDeleteStillHandsBackTheRows) {
  auto a = note(1, NoteState::done, "/n/a.wav");
  auto b = note(2, NoteState::done, "/n/b.wav");
  deny_checkpoint();
  log::Capture capture("vesko_lib::history=warn");
  auto one = delete_note_rows(h, {a});
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->size(), 1u);
  auto rest = delete_notes_before(h, std::nullopt);
  ASSERT_TRUE(rest.ok()) << rest.error();
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().id, b);
  EXPECT_TRUE(capture.contains("history: clearing deleted notes from the database file"));
  expect_gone(a, true);
  expect_gone(b, true);
  EXPECT_EQ(fingerprints().size(), 2u);
}

TEST_F(NoteDeleteTest, DetachingARecording) {
  auto id = note(1, NoteState::done, "/n/Plan.wav");
  auto detached = detach_recording(h, id);
  ASSERT_TRUE(detached.ok() && detached->has_value());
  EXPECT_EQ((*detached)->old_path, "/n/Plan.wav");
  EXPECT_FALSE((*detached)->note.audio_path);
  EXPECT_EQ((*detached)->note.todos.size(), 2u);
  EXPECT_FALSE(load(id).audio_path);
  EXPECT_EQ(fingerprints(), Strings{recording_fingerprint("Plan.wav")});
  EXPECT_EQ(wal_size(), 0u);

  auto again = detach_recording(h, id);
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_FALSE((*again)->old_path);
  EXPECT_EQ(fingerprints().size(), 1u);
  EXPECT_FALSE(detach_recording(h, id + 1)->has_value());
}

TEST_F(NoteDeleteTest, ADetachedPathIsHandedBackWhenTheCheckpointFails) {
  auto id = note(1, NoteState::done, "/n/Plan.wav");
  deny_checkpoint();
  log::Capture capture("vesko_lib::history=warn");
  auto detached = detach_recording(h, id);
  ASSERT_TRUE(detached.ok()) << detached.error();
  EXPECT_EQ((*detached)->old_path, "/n/Plan.wav");
  EXPECT_TRUE(capture.contains("history: clearing the log after detaching a recording"));
}

TEST_F(NoteDeleteTest, KnownAndForgottenRecordings) {
  auto a = note(1, NoteState::done, "/n/a.wav");
  note(2, NoteState::done, "/n/b.wav");
  note(3);
  ASSERT_TRUE(delete_note_rows(h, {a}).ok());
  auto known = known_recordings(h);
  ASSERT_TRUE(known.ok()) << known.error();
  EXPECT_EQ(known->audio_paths, Strings{"/n/b.wav"});
  EXPECT_EQ(known->fingerprints, Strings{recording_fingerprint("a.wav")});

  ASSERT_TRUE(forget_deleted_recording(h, {"/never/there.wav", "/n/a.wav"}).ok());
  EXPECT_TRUE(fingerprints().empty());
  EXPECT_EQ(wal_size(), 0u);
  EXPECT_TRUE(forget_deleted_recording(h, {}).ok());
}

}  // namespace
}  // namespace vesko::store
