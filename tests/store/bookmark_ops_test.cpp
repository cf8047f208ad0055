/*
 * Checks adding, renaming and deleting bookmarks on notes in the fixture's database. The tests
 * insert a note, run an operation and look at the note it answers; several then load it again or
 * use plain SQL, because an answer alone doesn't show what was stored. Where checkpoints are
 * denied, that comes after the setup, so that the writes before it aren't affected.
 */
#include "store/bookmark_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/log.h"
#include "notes_fixture.h"
#include "store/bookmarks.h"

namespace vesko::store {
namespace {

using testing::RawDb;
using testing::titled;

class BookmarkOpsTest : public testing::NotesFixture {
 protected:
  // The marks go in with the note and not through add_bookmark, so a test can start from a list of
  // its own choosing.
  std::int64_t note(double seconds, std::vector<Bookmark> marks = {}) {
    Note n = titled("t");
    n.seconds = seconds;
    n.bookmarks = std::move(marks);
    return insert(n);
  }
  static std::vector<double> moments(const Note& n) {
    std::vector<double> out;
    for (const auto& b : n.bookmarks) out.push_back(b.at);
    return out;
  }
};

TEST_F(BookmarkOpsTest, AddingNearAnExistingMarkAnswersIt) {
  auto id = note(600, {Bookmark{1, 10.0, ""}});
  // 10.4 is less than a second from 10.0, so no mark is added. The label is trimmed and its inner
  // runs of spaces become one.
  Note n = got(add_bookmark(h, id, 10.4, "  The   decision "));
  ASSERT_EQ(n.bookmarks.size(), 1u);
  EXPECT_EQ(n.bookmarks[0].label, "The decision");  // an unlabelled mark takes the label

  // Nearness counts on both sides: 9.6 lies before the mark.
  n = got(add_bookmark(h, id, 9.6, "Another"));
  EXPECT_EQ(n.bookmarks[0].label, "The decision");  // a labelled one keeps its own

  n = got(add_bookmark(h, id, 11.0, ""));  // exactly a second away is a new mark
  EXPECT_EQ(moments(n), (std::vector<double>{10.0, 11.0}));
  EXPECT_EQ(moments(load(id)), (std::vector<double>{10.0, 11.0}));
  RawDb db(h.path());
  // The label has to reach the full-text index too, or a search wouldn't find the note by it.
  EXPECT_NE(db.one("SELECT body FROM notes_fts").find("The decision"), std::string::npos);
}

TEST_F(BookmarkOpsTest, TheMomentIsCappedAtTheNotesLength) {
  struct Case {
    double seconds;
    double at;
    double stored;
  };
  // A moment past the end, or one that isn't a number, lands on the note's length. A length of
  // zero or less sets no cap, and a negative moment becomes 0.
  Case cases[] = {
      {3600, 4000, 3600}, {3600, std::nan(""), 3600}, {0, 4000, 4000}, {-1, 4000, 4000},
      {3600, -5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " / " + std::to_string(c.at));
    auto id = note(c.seconds);
    EXPECT_EQ(moments(got(add_bookmark(h, id, c.at, ""))), (std::vector<double>{c.stored}));
  }
}

TEST_F(BookmarkOpsTest, AFullNoteRefusesANewMarkButAnswersANearOne) {
  std::vector<Bookmark> full;
  // The marks lie 5 seconds apart, from 5 to 1000, so 10.3 is near the second alone and 2000 is
  // near none. The length of 0 keeps 2000 from being capped.
  for (std::uint32_t i = 1; i <= 200; ++i) full.push_back(Bookmark{i, i * 5.0, ""});
  auto id = note(0, full);
  EXPECT_EQ(got(add_bookmark(h, id, 10.3, "near")).bookmarks.size(), 200u);

  deny_checkpoint();  // a refused mark runs no checkpoint, so this can't fail it
  auto r = add_bookmark(h, id, 2000, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "A note keeps at most 200 bookmarks.");
  Note stored = load(id);
  EXPECT_EQ(stored.bookmarks.size(), 200u);
  EXPECT_EQ(stored.bookmarks[1].label, "near");
}

TEST_F(BookmarkOpsTest, RenameAndDeleteByIdLeaveOtherIdsAlone) {
  auto id = note(0, {Bookmark{1, 1, "one"}, Bookmark{2, 5, "two"}});
  Note n = got(rename_bookmark(h, id, 2, "  second   mark "));
  EXPECT_EQ(n.bookmarks[1].label, "second mark");
  EXPECT_EQ(got(rename_bookmark(h, id, 2, "")).bookmarks[1].label, "");
  // An unknown id is no error: the note comes back with its marks unchanged.
  EXPECT_EQ(got(rename_bookmark(h, id, 9, "x")).bookmarks.size(), 2u);
  EXPECT_EQ(got(delete_bookmark(h, id, 9)).bookmarks.size(), 2u);
  n = got(delete_bookmark(h, id, 1));
  ASSERT_EQ(n.bookmarks.size(), 1u);
  // The remaining mark keeps its id; ids aren't renumbered after a delete.
  EXPECT_EQ(n.bookmarks[0].id, 2u);
  EXPECT_EQ(load(id).bookmarks.size(), 1u);
}

TEST_F(BookmarkOpsTest, AnyWriteNormalisesAListWrittenOutsideTheApplication) {
  auto id = note(0);
  std::string json = "[";
  // 205 marks in falling order, from 300 down to 96, then three more at the end: one before zero
  // and two at the same moment with their ids swapped.
  for (int i = 0; i < 205; ++i)
    json += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i + 1) +
            ",\"at\":" + std::to_string(300 - i) + "}";
  json += ",{\"id\":900,\"at\":-4},{\"id\":902,\"at\":50},{\"id\":901,\"at\":50}]";
  RawDb db(h.path());
  db.exec("UPDATE notes SET bookmarks = '" + json + "'");

  // No mark has this id, yet the call still puts the list in order and stores it.
  Note n = got(rename_bookmark(h, id, 12345, "nothing"));
  // 208 marks are cut to 200. The three from the end of the list survive, so the cut must come
  // after the sort by moment.
  ASSERT_EQ(n.bookmarks.size(), 200u);
  EXPECT_EQ(n.bookmarks[0].id, 900u);
  EXPECT_EQ(n.bookmarks[0].at, 0.0);
  auto at50 = std::find_if(n.bookmarks.begin(), n.bookmarks.end(),
                           [](const Bookmark& b) { return b.at == 50; });
  ASSERT_NE(at50, n.bookmarks.end());
  // Marks at the same moment are ordered by id.
  EXPECT_EQ(at50->id, 901u);
  EXPECT_EQ((at50 + 1)->id, 902u);
  EXPECT_EQ(load(id).bookmarks.size(), 200u);
}

TEST_F(BookmarkOpsTest, MissingNoteIsNothingAndAChangeCheckpoints) {
  auto id = note(0);
  // The fixture's one note has `id`, so `id + 1` is missing; all three operations succeed with an
  // empty value.
  for (auto r : {add_bookmark(h, id + 1, 3, ""), rename_bookmark(h, id + 1, 1, "x"),
                 delete_bookmark(h, id + 1, 1)}) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value());
  }
  got(add_bookmark(h, id, 3, "x"));
  // A successful change leaves the write-ahead log empty.
  EXPECT_EQ(wal_size(), 0u);

  deny_checkpoint();
  log::Capture capture("vesko_lib::history=warn");
  EXPECT_TRUE(add_bookmark(h, id + 1, 3, "").ok());
  EXPECT_TRUE(capture.records().empty());  // no checkpoint for a missing note
}

}  // namespace
}  // namespace vesko::store
