// Writes that end with a checkpoint: once the change has committed it is reported as done,
// whatever the checkpoint does, so that the callers go on to rewrite the note's Markdown file
// and tell the pages. A failing checkpoint is logged and left pending for the retry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "notes_fixture.h"
#include "store/bookmark_ops.h"
#include "store/note_edits.h"
#include "store/todo_ops.h"
#include "store/todos.h"

namespace vesko::store {
namespace {

using testing::action;
using testing::RawDb;
using testing::seg;
using testing::summary_of;
using testing::titled;

class CommittedChangesTest : public testing::NotesFixture {
 protected:
  // A note with a speaker, a bookmark, a ticked action item and an own to-do.
  std::int64_t full_note() {
    Note n = titled("t");
    n.segments = {seg("Sam", "x")};
    n.bookmarks = {Bookmark{1, 5, "mark"}};
    n.summary = summary_of("s");
    n.summary->action_items = {action("Send the deck")};
    auto id = insert(n);
    EXPECT_TRUE(set_todo_done(h, id, Source::ai, todo_key("Send the deck"), true, 1).ok());
    EXPECT_TRUE(add_todo(h, id, "Mine", 1).ok());
    return id;
  }
};

TEST_F(CommittedChangesTest, AFailingCheckpointAfterTheCommitLeavesTheChangeReportedAsDone) {
  struct Case {
    const char* name;
    // Runs the change; false when it reported a failure.
    std::function<bool(History&, std::int64_t)> change;
    // Whether the stored note shows it.
    std::function<bool(const Note&)> stored;
    const char* logged;  // nullptr: no checkpoint follows
  };
  auto note_op = [](auto op) {
    return [op](History& h, std::int64_t id) {
      auto r = op(h, id);
      return r.ok() && r->has_value();
    };
  };
  auto renamed_deleting_voices = [](sqlite3*, std::int64_t, const std::string&, const std::string&,
                                    std::int64_t) -> Result<bool> { return true; };
  Case cases[] = {
      {"renaming a speaker whose voice rows went", note_op([&](History& h, std::int64_t id) {
         return rename_note_speaker(h, id, "Sam", "Alex", renamed_deleting_voices);
       }),
       [](const Note& n) { return n.segments[0].speaker == "Alex"; },
       "history: clearing the log after renaming a speaker"},
      {"adding a bookmark",
       note_op([](History& h, std::int64_t id) { return add_bookmark(h, id, 50, "new"); }),
       [](const Note& n) { return n.bookmarks.size() == 2; },
       "history: clearing the log after changing a bookmark"},
      {"relabelling a bookmark",
       note_op([](History& h, std::int64_t id) { return rename_bookmark(h, id, 1, "other"); }),
       [](const Note& n) { return n.bookmarks[0].label == "other"; },
       "history: clearing the log after changing a bookmark"},
      {"deleting a bookmark",
       note_op([](History& h, std::int64_t id) { return delete_bookmark(h, id, 1); }),
       [](const Note& n) { return n.bookmarks.empty(); },
       "history: clearing the log after changing a bookmark"},
      {"unticking an action item", note_op([](History& h, std::int64_t id) {
         return set_todo_done(h, id, Source::ai, todo_key("Send the deck"), false, 0);
       }),
       [](const Note& n) { return !n.todos[0].done; },
       "history: clearing the log after unticking a to-do"},
      {"removing an own to-do", note_op([](History& h, std::int64_t id) {
         auto n = get_note(h, id);
         return remove_todo(h, id, std::stoll((*n)->todos[1].key));
       }),
       [](const Note& n) { return n.todos.size() == 1; },
       "history: clearing the log after removing a to-do"},
      {"saving voices",
       [](History& h, std::int64_t id) {
         auto store = [](sqlite3* db, std::int64_t note, std::int64_t) {
           return run(db,
                      "INSERT INTO note_voices (note_id, speaker, label, seconds, embedding) "
                      "VALUES (?1, 'Sam', 'Speaker 1', 9, x'00')",
                      note);
         };
         return save_note_voices(
                    h, id, [] { return true; }, store)
             .ok();
       },
       [](const Note& n) { return n.voices.size() == 1; },
       "history: clearing the log after saving a note's voices"},
      {"ticking an action item again (no checkpoint)", note_op([](History& h, std::int64_t id) {
         return set_todo_done(h, id, Source::ai, todo_key("Send the deck"), true, 7);
       }),
       [](const Note& n) { return n.todos[0].done_ms == 7; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = full_note();
    deny_checkpoint();
    log::Capture capture("vesko_lib::history=warn");
    EXPECT_TRUE(c.change(h, id));
    deny([](int, const std::string&, const std::string&) { return false; });
    EXPECT_TRUE(c.stored(load(id)));
    if (!c.logged) {
      EXPECT_TRUE(capture.records().empty());
      continue;
    }
    EXPECT_TRUE(capture.contains(c.logged));
    // What the change left in the log goes with the next retry.
    ASSERT_TRUE(wal_pending(WalPending::query, h.wal_key()));
    h.retry_wal_checkpoint();
    EXPECT_EQ(wal_size(), 0u);
    EXPECT_FALSE(wal_pending(WalPending::query, h.wal_key()));
  }
}

}  // namespace
}  // namespace vesko::store
