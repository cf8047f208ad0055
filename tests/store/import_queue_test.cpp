/*
 * Exercises the persistent import queue: paths and summary stages go in, the item with the lowest
 * id comes out, and rows are removed by id once handled. The tests call the store's functions on
 * the fixture's `h` and check the stored rows through a separate raw connection to the same file.
 * The pause and the lookup of imported notes by hash are covered here too.
 */
#include "store/import_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_fixture.h"

namespace vesko::store {
namespace {

using testing::RawDb;

class ImportQueueTest : public testing::NotesFixture {
 protected:
  // Gives each row as path:stage:note, in id order, with '-' for a NULL note, so one comparison
  // checks content and order together. A summary stage for note 7 has an empty path and reads
  // ":summary:7".
  std::vector<std::string> queued() {
    RawDb db(h.path());
    return db.rows(
        "SELECT path || ':' || stage || ':' || ifnull(note_id, '-') FROM import_queue "
        "ORDER BY id");
  }
};

TEST_F(ImportQueueTest, EnqueueSkipsPathsAlreadyWaiting) {
  // The repeat of "/a.mp3" within one call is skipped, so three paths count as 2. A failed call
  // would give 9, which matches no expected count.
  EXPECT_EQ(enqueue_imports(h, {"/a.mp3", "/b.mp3", "/a.mp3"}).value_or(9), 2u);
  EXPECT_EQ(enqueue_imports(h, {"/a.mp3"}).value_or(9), 0u);
  ASSERT_TRUE(enqueue_summary_stage(h, 7).ok());
  EXPECT_EQ(queued(), (std::vector<std::string>{"/a.mp3:file:-", "/b.mp3:file:-", ":summary:7"}));
  auto counts = import_queue_counts(h);
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(counts->files, 2u);
  EXPECT_EQ(counts->summaries, 1u);
}

TEST_F(ImportQueueTest, EnqueueIsAllOrNothing) {
  ASSERT_TRUE(enqueue_imports(h, {"/first"}).ok());
  deny([](int action, const std::string& table, const std::string&) {
    return action == SQLITE_INSERT && table == "import_queue";
  });
  EXPECT_FALSE(enqueue_imports(h, {"/first", "/second"}).ok());
  deny([](int, const std::string&, const std::string&) { return false; });
  EXPECT_EQ(queued(), (std::vector<std::string>{"/first:file:-"}));
}

TEST_F(ImportQueueTest, TheRunnerTakesTheOldestItem) {
  auto empty = next_import(h);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_FALSE(empty->has_value());

  RawDb db(h.path());
  // Written in the order 5, 3, 8, so that getting 3 first shows the lowest id decides, not the
  // order of insertion.
  db.exec(
      "INSERT INTO import_queue (id, path, stage, note_id) VALUES (5, '', 'summary', 2), "
      "(3, '/x.wav', 'file', NULL), (8, '/y.wav', 'Summary', NULL)");
  auto head = next_import(h);
  ASSERT_TRUE(head.ok() && head->has_value());
  EXPECT_EQ((*head)->id, 3);
  EXPECT_EQ((*head)->path, "/x.wav");
  EXPECT_FALSE((*head)->summary);
  EXPECT_FALSE((*head)->note_id);

  ASSERT_TRUE(set_import_note(h, 3, 42).ok());
  // Taking the head does not remove it: id 3 comes back, now with note 42, until remove_import
  // drops it.
  EXPECT_EQ(next_import(h).value_or(std::nullopt)->note_id, 42);
  ASSERT_TRUE(remove_import(h, 3).ok());
  head = next_import(h);
  EXPECT_TRUE((*head)->summary);
  EXPECT_EQ((*head)->note_id, 2);
  ASSERT_TRUE(remove_import(h, 5).ok());
  EXPECT_FALSE(next_import(h).value_or(std::nullopt)->summary);  // 'Summary' is a file row
}

TEST_F(ImportQueueTest, IdsAreNeverReused) {
  ASSERT_TRUE(enqueue_imports(h, {"/a", "/b"}).ok());
  std::int64_t last = 0;
  while (auto item = next_import(h).value_or(std::nullopt)) {
    last = item->id;
    ASSERT_TRUE(remove_import(h, item->id).ok());
  }
  // The queue is empty here, where SQLite's plain rowid choice would start again at 1; the new id
  // must still exceed the last one removed.
  ASSERT_TRUE(enqueue_imports(h, {"/a"}).ok());
  EXPECT_GT(next_import(h).value_or(std::nullopt)->id, last);
}

TEST_F(ImportQueueTest, PauseAndClearing) {
  auto counts = import_queue_counts(h);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->files + counts->summaries, 0u);
  auto none = read_import_pause(h);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(set_import_pause(h, "first", 10).ok());
  ASSERT_TRUE(set_import_pause(h, "second", 20).ok());
  auto pause = read_import_pause(h);
  ASSERT_TRUE(pause.ok() && pause->has_value());
  EXPECT_EQ((*pause)->reason, "second");
  EXPECT_EQ((*pause)->until_ms, 20);
  RawDb db(h.path());
  EXPECT_EQ(db.one("SELECT count(*) FROM import_pause"), "1");

  ASSERT_TRUE(clear_import_pause(h).ok());
  EXPECT_FALSE(read_import_pause(h)->has_value());

  ASSERT_TRUE(set_import_pause(h, "again", 30).ok());
  ASSERT_TRUE(enqueue_imports(h, {"/a"}).ok());
  ASSERT_TRUE(enqueue_summary_stage(h, 1).ok());
  // Clearing the queue drops the pause along with both kinds of rows.
  ASSERT_TRUE(clear_import_queue(h).ok());
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(read_import_pause(h)->has_value());
}

TEST_F(ImportQueueTest, AnEarlierImportIsFoundByItsHash) {
  auto found = find_note_by_import_hash(h, "h1");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_FALSE(found->has_value());
  ASSERT_TRUE(insert_imported_note(h, testing::titled("First"), "h1").ok());
  ASSERT_TRUE(insert_imported_note(h, testing::titled("Second"), "h1").ok());
  ASSERT_TRUE(insert_imported_note(h, testing::titled("Other"), "h2").ok());
  found = find_note_by_import_hash(h, "h1");
  ASSERT_TRUE(found.ok() && found->has_value());
  // Two notes share "h1"; the earlier one is returned, as a pair of id and title.
  EXPECT_EQ((*found)->second, "First");
  EXPECT_EQ((*found)->first, 1);
}

}  // namespace
}  // namespace vesko::store
