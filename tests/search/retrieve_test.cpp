/*
 * Checks how a question is turned into the passages sent with it. The question gives search words,
 * the words find notes and dictations of the period, and the best matches become passages numbered
 * from p1, with to-dos in front when the question asks for them. The retrieval tests run on a real
 * store filled by small helpers, where the creation time decides whether an item is in the period.
 */
#include "search/retrieve.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/entries.h"
#include "store/notes_fixture.h"
#include "store/todo_ops.h"

namespace vesko::search {
namespace {

using store::testing::seg;
using Strings = std::vector<std::string>;

HistoryEntry entry(std::int64_t id) {
  HistoryEntry e;
  e.id = id;
  return e;
}

std::vector<std::int64_t> ids(const std::vector<HistoryEntry>& es) {
  std::vector<std::int64_t> out;
  for (const auto& e : es) out.push_back(e.id);
  return out;
}

TEST(QuestionSearchWords, ContentWordsElseEveryDistinctWord) {
  EXPECT_EQ(question_search_words("What did we decide about the budget?"),
            (Strings{"decide", "budget"}));
  // Each word here is a stop word, so the content words are empty and the search falls back to the
  // distinct words. The second "What" is a repeat once lower-cased.
  EXPECT_EQ(question_search_words("what was it about? What"),
            (Strings{"what", "was", "it", "about"}));
  EXPECT_TRUE(question_search_words("?! ...").empty());
}

TEST(MergeDictations, AnyWordFirstThenEveryWordOnceEachUpTo300) {
  // The first list keeps its order, 3 then 1, and the second adds only what is new, which is 2.
  EXPECT_EQ(ids(merge_dictations({entry(3), entry(1)}, {entry(1), entry(2), entry(3)})),
            (std::vector<std::int64_t>{3, 1, 2}));
  std::vector<HistoryEntry> many, more;
  for (int i = 0; i < 299; ++i) many.push_back(entry(i));
  // After 299 entries, 5 is a repeat and takes no place, 1000 becomes the 300th, and 1001 no
  // longer fits.
  more = {entry(5), entry(1000), entry(1001)};
  auto merged = merge_dictations(many, more);
  ASSERT_EQ(merged.size(), 300u);
  EXPECT_EQ(merged.back().id, 1000);
}

class RetrieveTest : public store::testing::NotesFixture {
 protected:
  std::int64_t note(std::int64_t created_ms, std::string title, std::vector<Segment> segments) {
    Note n;
    n.created_ms = created_ms;
    n.title = std::move(title);
    n.segments = std::move(segments);
    return insert(n);
  }
  void dictation(std::int64_t created_ms, std::string text) {
    auto id = store::insert_entry(h, store::testing::dictation(created_ms, std::move(text)));
    ASSERT_TRUE(id.ok()) << id.error();
  }
  Retrieval retrieve(std::string_view question, bool with_dictations = true,
                     std::optional<std::int64_t> from = {}, std::optional<std::int64_t> to = {}) {
    auto r = retrieve_passages(h, question, from, to, with_dictations);
    // ASSERT macros return without a value, which this function cannot do, so a failure is
    // recorded here and an empty result lets the test go on.
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Retrieval{};
  }
};

TEST_F(RetrieveTest, AQuestionWithoutWordsStillCountsWhatWasSearched) {
  note(100, "Sync", {seg("Ana", "budget talk", 1, 2)});
  note(200, "Other", {seg("Ben", "lunch", 1, 2)});
  dictation(150, "budget dictated");
  auto r = retrieve("?!");
  EXPECT_TRUE(r.passages.empty());
  EXPECT_EQ(r.searched, 3u);
  EXPECT_EQ(retrieve("...", false).searched, 2u);
  // From 120 to 300 there is one note, at 200, and one dictation, at 150. The note at 100 is too
  // early.
  EXPECT_EQ(retrieve("--", true, 120, 300).searched, 1u + 1u);
}

TEST_F(RetrieveTest, NotesAndDictationsOfThePeriodBecomeNumberedPassages) {
  note(100, "Planning", {seg("Ana", "The budget for next year", 1, 2), seg("Ben", "lunch", 3, 4)});
  note(5000, "Too late", {seg("Ana", "budget again", 1, 2)});
  note(200, "Unrelated", {seg("Cy", "weather", 1, 2)});
  dictation(150, "Remember the budget. Also milk.");
  dictation(160, "nothing here");

  auto r = retrieve("What did we decide about the budget?", true, 0, 1000);
  // Searched counts what lies in the period, match or no match: two notes and two dictations. The
  // note at 5000 is outside.
  EXPECT_EQ(r.searched, 4u);
  ASSERT_EQ(r.passages.size(), 2u);
  // The dictation is the shorter text holding "budget", so it ranks first.
  EXPECT_EQ(r.passages[0].id, "p1");
  EXPECT_EQ(r.passages[0].kind, Kind::dictation);
  EXPECT_EQ(r.passages[0].lines.front().text, "Remember the budget. Also milk.");
  EXPECT_EQ(r.passages[1].id, "p2");
  EXPECT_EQ(r.passages[1].kind, Kind::note);
  EXPECT_EQ(r.passages[1].title, "Planning");
  Strings lines;
  for (const auto& l : r.passages[1].lines) lines.push_back(l.text);
  // "lunch" does not match the question but comes along as the neighbour of the line that does.
  EXPECT_EQ(lines, (Strings{"The budget for next year", "lunch"}));
}

TEST_F(RetrieveTest, WithoutDictationsNoneIsRead) {
  note(100, "Planning", {seg("Ana", "the budget", 1, 2)});
  dictation(150, "the budget dictated");
  auto r = retrieve("budget", false);
  // The dictation matches as well, so a count of 1 shows that it was left out of the search and
  // not just ranked lower.
  EXPECT_EQ(r.searched, 1u);
  for (const auto& p : r.passages) EXPECT_NE(p.kind, Kind::dictation);
  EXPECT_EQ(r.passages.size(), 1u);
}

TEST_F(RetrieveTest, AToDoQuestionBringsTheToDosOfThePeriodFirst) {
  auto a = note(100, "Old", {seg("Ana", "we need a plan", 1, 2)});
  auto b = note(300, "New", {seg("Ben", "hello", 1, 2)});
  note(900, "Outside", {seg("Ben", "we need coffee", 1, 2)});
  ASSERT_TRUE(store::add_todo(h, a, "Write the plan", 1).ok());
  ASSERT_TRUE(store::add_todo(h, b, "Book the room", 1).ok());

  // The wording asks for to-dos, so they come whether or not they share a word with the question,
  // as "Book the room" shows. They are ordered by their note, newest first: 300 before 100.
  auto r = retrieve("What do we need to do?", true, 0, 500);
  ASSERT_GE(r.passages.size(), 3u);
  EXPECT_EQ(r.passages[0].kind, Kind::todo);
  EXPECT_EQ(r.passages[0].title, "New");
  EXPECT_EQ(r.passages[0].lines.front().text, "Book the room (not done yet)");
  EXPECT_EQ(r.passages[1].kind, Kind::todo);
  EXPECT_EQ(r.passages[1].title, "Old");
  EXPECT_EQ(r.passages[2].kind, Kind::note);
  EXPECT_EQ(r.passages[2].lines.front().text, "we need a plan");
  std::size_t todos = 0;
  // The comparison adds 1 or 0. Exactly two means that no to-do is listed twice, once for the
  // period and once as a match.
  for (const auto& p : r.passages) todos += p.kind == Kind::todo;
  EXPECT_EQ(todos, 2u);

  // A period without to-dos: the note's own to-do candidates are gone too.
  auto none = retrieve("What do we need to do?", true, 800, 1000);
  for (const auto& p : none.passages) EXPECT_NE(p.kind, Kind::todo);
}

TEST_F(RetrieveTest, AStoreFailureEndsTheRetrieval) {
  note(100, "Planning", {seg("Ana", "the budget", 1, 2)});
  // The question mentions tasks and a content word, and dictations are on, so each of the three
  // tables has to be read.
  for (const char* table : {"notes", "entries", "todo_mine"}) {
    deny([&](int action, const std::string& t, const std::string&) {
      return action == SQLITE_READ && t == table;
    });
    auto r = retrieve_passages(h, "What are my tasks about the budget?", std::nullopt, std::nullopt,
                               true);
    ASSERT_FALSE(r.ok()) << table;
    // The message must name the denied table, which proves that this read failed and that its
    // error was passed on, not turned into an empty result.
    EXPECT_NE(r.error().find(std::string("access to ") + table), std::string::npos)
        << table << ": " << r.error();
  }
}

}  // namespace
}  // namespace vesko::search
