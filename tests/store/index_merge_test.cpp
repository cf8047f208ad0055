#include "store/index_merge.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "store/word_search.h"

namespace vesko::store {
namespace {

using testing::seg;
using Strings = std::vector<std::string>;

// Each write transaction leaves a segment in the indexes it touches; the idle merge brings
// them down without changing what any search finds.
class IndexMergeTest : public testing::NotesFixture {
 protected:
  // One transaction a row, as the program writes them: notes and dictations whose words
  // overlap, so that the merge has the same terms in many segments to join.
  void write_many_small(int n) {
    const Strings words{"budget", "roadmap", "hiring", "launch", "pricing", "offsite"};
    for (int i = 0; i < n; ++i) {
      const std::string a = words[i % words.size()];
      const std::string b = words[(i * 5 + 1) % words.size()];
      Note note = testing::titled("meeting " + std::to_string(i));
      note.created_ms = 1000 + i;
      note.segments = {
          seg("Ana", "we talked about " + a + " and " + b + " item" + std::to_string(i))};
      insert(note);
      auto e =
          insert_entry(h, testing::dictation(2000 + i, "note on " + b + " " + std::to_string(i)));
      ASSERT_TRUE(e.ok()) << e.error();
    }
  }

  // Segments of one FTS5 table: the distinct segment ids of its data rows (a row's id holds its
  // segment's id above bit 37; the structure and averages rows have none).
  int segments(testing::RawDb& raw, const std::string& table) {
    return std::stoi(raw.one("SELECT count(DISTINCT id >> 37) FROM " + table +
                             "_data WHERE (id >> 37) BETWEEN 1 AND 65535"));
  }

  // What a set of searches finds: the store's word search over notes and dictations, and each
  // index queried directly.
  Strings answers(testing::RawDb& raw) {
    Strings out;
    for (const std::string w :
         {"budget", "pricing", "item1", "item37", "note on hiring", "zebra"}) {
      auto notes = match_note_words(h, {w}, 0, std::numeric_limits<std::int64_t>::max());
      EXPECT_TRUE(notes.ok()) << notes.error();
      if (notes)
        for (const auto& m : *notes) out.push_back(w + " note " + m.title);
      auto entries = search_entries(h, testing::words(w));
      EXPECT_TRUE(entries.ok()) << entries.error();
      if (entries)
        for (const auto& e : *entries) out.push_back(w + " entry " + e.text);
      for (const std::string table : {"entries_fts", "notes_fts"})
        for (const auto& r : raw.rows("SELECT rowid FROM " + table + " WHERE " + table +
                                      " MATCH '\"" + w + "\"' ORDER BY rowid"))
          out.push_back(w + " " + table + " " + r);
    }
    for (const auto& r : raw.rows("SELECT rowid FROM notes_stems WHERE notes_stems MATCH "
                                  "'budget OR launch' ORDER BY rowid"))
      out.push_back("stems " + r);
    return out;
  }
};

TEST_F(IndexMergeTest, ManySmallWritesMergeIntoFewerSegmentsWithTheSameAnswers) {
  write_many_small(200);
  testing::RawDb raw(dir / "history.db");
  const Strings before = answers(raw);
  ASSERT_GT(before.size(), 100u);
  struct Count {
    const char* table;
    int before;
  };
  std::vector<Count> counts;
  for (const char* t : kFullTextTables) counts.push_back({t, segments(raw, t)});
  for (const auto& c : counts) ASSERT_GE(c.before, 6) << c.table;

  // In bounded calls, as the program's idle loop makes them, until nothing is left; with
  // nobody writing, each call finds the file as the one before left it.
  int calls = 0;
  FileStamp left;
  for (bool more = true; more; ++calls) {
    ASSERT_LT(calls, 1000) << "the merge never said it was done";
    auto steps = merge_index_segments(h, 1);
    ASSERT_TRUE(steps.ok()) << steps.error();
    EXPECT_FALSE(steps->gave_way);
    if (calls > 0) {
      EXPECT_EQ(steps->before, left);
    }
    left = steps->after;
    more = steps->more;
  }
  EXPECT_GT(calls, 1);
  for (const auto& c : counts) {
    const int after = segments(raw, c.table);
    // Every level comes down to one segment; these few writes make no more than two levels.
    EXPECT_LE(after, 2) << c.table << ": " << c.before << " segments, then " << after;
    EXPECT_GE(after, 1) << c.table;
  }
  EXPECT_EQ(answers(raw), before);
  EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
  for (const char* t : kFullTextTables)
    raw.exec(std::string("INSERT INTO ") + t + "(" + t + ", rank) VALUES ('integrity-check', 1)");

  // Nothing is left: a further call merges nothing. A write after it shows in the next call's
  // stamp, and is found by the search.
  auto again = merge_index_segments(h, 1);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->more);
  Note late = testing::titled("late");
  late.segments = {seg("Bo", "zebra crossing")};
  insert(late);
  auto next = merge_index_segments(h, 1);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(next->before, again->after);
  auto found = match_note_words(h, {"zebra"}, 0, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().title, "late");
}

TEST_F(IndexMergeTest, AMissingLibraryIsLeftMissing) {
  auto steps = merge_index_segments(h, 4);
  ASSERT_TRUE(steps.ok()) << steps.error();
  EXPECT_FALSE(steps->more);
  auto stamp = library_stamp(h);
  ASSERT_TRUE(stamp.ok()) << stamp.error();
  EXPECT_FALSE(stamp->has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "history.db"));
}

}  // namespace
}  // namespace vesko::store
