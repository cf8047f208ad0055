/*
 * Runs the library search against a real store: the tests write notes, dictations and to-dos
 * through the store's own functions, search them, and compare rows, order, totals and quoted hits.
 * Plain words are matched as pieces of text and come back in date order, while a question is
 * reduced to stems and ranked by how many of them a text holds. A second fixture checks the hit
 * shown for a note against the one worked out from the loaded note, also after edits and
 * deletions. The last tests cover the limits on shown rows, a refused table read and the stopping
 * of a search by a newer one.
 */
#include "search/library_search.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "search/matching.h"
#include "search/search_turns.h"
#include "store/bookmark_ops.h"
#include "store/entries.h"
#include "store/note_delete.h"
#include "store/note_edits.h"
#include "store/notes_fixture.h"
#include "store/queries.h"
#include "store/stop.h"
#include "store/todo_ops.h"

namespace vesko::search {
namespace {

using store::testing::RawDb;
using store::testing::seg;
using Strings = std::vector<std::string>;

// Leaving out from and to means no date limit, which is not the same as a wide range: without
// terms, only a search with dates lists anything.
SearchArgs args(std::string text, bool loose = false, std::optional<std::int64_t> from = {},
                std::optional<std::int64_t> to = {}) {
  SearchArgs a;
  a.text = std::move(text);
  a.loose = loose;
  a.fromMs = from;
  a.toMs = to;
  return a;
}

// Everything goes through the one store handle h, so a search sees exactly what the helpers have
// written before it. The creation times are small made-up numbers that fix the expected order.
class SearchTest : public store::testing::NotesFixture {
 protected:
  std::int64_t note(std::int64_t created_ms, std::string title, std::vector<Segment> segments = {},
                    std::string my_notes = {}) {
    Note n;
    n.created_ms = created_ms;
    n.title = std::move(title);
    n.segments = std::move(segments);
    n.my_notes = std::move(my_notes);
    return insert(n);
  }
  void dictation(std::int64_t created_ms, std::string text) {
    auto id = store::insert_entry(h, store::testing::dictation(created_ms, std::move(text)));
    ASSERT_TRUE(id.ok()) << id.error();
  }
  void todo(std::int64_t note_id, std::string task) {
    auto r = store::add_todo(h, note_id, task, 1);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // A failed search is recorded as a test failure and gives empty results, so the caller can go on
  // reading fields without touching a missing value.
  SearchResults search(const SearchArgs& a, bool with_dictations = true) {
    auto r = search_library(h, a, with_dictations);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : SearchResults{};
  }
  // This and the two helpers below keep the order of the results, so comparing their lists checks
  // the order as well as the content.
  static Strings titles(const SearchResults& r) {
    Strings out;
    for (const auto& n : r.notes) out.push_back(n.title);
    return out;
  }
  static Strings texts(const SearchResults& r) {
    Strings out;
    for (const auto& d : r.dictations) out.push_back(d.text);
    return out;
  }
  static Strings tasks(const SearchResults& r) {
    Strings out;
    for (const auto& t : r.todos) out.push_back(t.todo.task);
    return out;
  }
};

TEST_F(SearchTest, NoTermsAndNoDatesFindNothing) {
  auto id = note(100, "Weekly sync", {seg("Ana", "the budget")});
  todo(id, "Send the deck");
  dictation(100, "hello there");
  // Each of these leaves no term: nothing, white space, or a question made up of stop words. With
  // no date range either, the search must not fall back to listing the whole library, and whole
  // stays false even where loose was asked for.
  for (const auto& a : {args(""), args("", true), args("  \t"), args("what is it about?", true)}) {
    auto r = search(a);
    EXPECT_TRUE(r.notes.empty() && r.dictations.empty() && r.todos.empty()) << a.text;
    EXPECT_EQ(r.total.notes + r.total.dictations + r.total.todos, 0u) << a.text;
    EXPECT_TRUE(r.words.empty()) << a.text;
    EXPECT_FALSE(r.whole) << a.text;
  }
}

TEST_F(SearchTest, ADateRangeWithoutTermsListsTheRangeUnscored) {
  note(100, "old");
  auto mid = note(200, "mid");
  note(300, "new");
  todo(mid, "Mid task");
  dictation(120, "early words");
  dictation(250, "later words");
  struct Case {
    std::string text;
    bool loose;
  };
  // A question of stop words has no terms either.
  for (const auto& c : {Case{"", false}, Case{"", true}, Case{"what was it about", true}}) {
    // The range 150 to 400 takes in the notes at 200 and 300 and the dictation at 250, and leaves
    // out the note at 100 and the dictation at 120. The to-do is listed because its note, at 200,
    // is inside.
    auto r = search(args(c.text, c.loose, 150, 400));
    EXPECT_EQ(titles(r), (Strings{"new", "mid"})) << c.text;
    EXPECT_EQ(texts(r), (Strings{"later words"})) << c.text;
    EXPECT_EQ(tasks(r), (Strings{"Mid task"})) << c.text;
    EXPECT_EQ(r.total.notes, 2u);
    EXPECT_TRUE(r.words.empty());
    // With a date range, whole follows the loose flag even though there are no words; without one
    // it stayed false above.
    EXPECT_EQ(r.whole, c.loose);
  }
}

TEST_F(SearchTest, MoreThanFiveWordsReadAsAQuestion) {
  struct Case {
    std::string text;
    bool loose;
    Strings words;
    bool whole;
  };
  // Five words are still taken literally, stop words included and only lower-cased. The sixth word
  // turns the text into a question: "for" and "the" drop out, "plans" becomes "plan" and "meeting"
  // becomes "meet". The loose flag does the same to two words. In the last case the no-break space
  // must split the words, and the accented capitals must be lower-cased too.
  const Case cases[] = {
      {"Budget Plans for the Meeting", false, {"budget", "plans", "for", "the", "meeting"}, false},
      {"Budget Plans for the big Meeting", false, {"budget", "plan", "big", "meet"}, true},
      {"Budget Plans", true, {"budget", "plan"}, true},
      {"ÉTÉ\u00a0Plans", false, {"été", "plans"}, false},
  };
  // The store is empty here: words and whole come from reading the query, whatever is found.
  for (const auto& c : cases) {
    auto r = search(args(c.text, c.loose));
    EXPECT_EQ(r.words, c.words) << c.text;
    EXPECT_EQ(r.whole, c.whole) << c.text;
  }
}

TEST_F(SearchTest, WordsAreFoundInsideWordsInTheStoresOrder) {
  note(100, "Older",
       {seg("Ana", "we are replanning"), seg("Ben", "nothing here", 5, 6),
        seg("Ana", "the plan again", 8, 9)});
  note(200, "Newer", {seg(std::nullopt, "plan it")});
  note(300, "Unrelated", {seg("Cy", "lunch")});
  auto r = search(args("PLAN"));
  // The newer note comes first although the older one holds the word in two turns: plain words are
  // not ranked by how often they occur.
  EXPECT_EQ(titles(r), (Strings{"Newer", "Older"}));
  EXPECT_EQ(r.total.notes, 2u);
  const NoteRow& older = r.notes[1];
  // Ana speaks twice but is named once, in the order of first appearance.
  EXPECT_EQ(older.speakers, (Strings{"Ana", "Ben"}));
  // Every turn holds the one word once: the first wins.
  EXPECT_EQ(older.hit.speaker, std::optional<std::string>("Ana"));
  EXPECT_EQ(older.hit.start, std::optional<double>(0));
  EXPECT_EQ(older.hit.text, "we are replanning");
}

TEST_F(SearchTest, AQuestionRanksByStemsAndAsksMoreOfShortTexts) {
  // This is the newest note but holds only "budget", so it shows that the score goes before the
  // date in a question.
  auto one = note(300, "Standup", {seg("Ana", "the budget is fine")});
  note(200, "Review", {seg("Ben", "budgets"), seg("Cy", "our plans for the review")});
  note(100, "Lunch", {seg("Di", "sandwiches")});
  todo(one, "Review the plan");
  todo(one, "Check the budget");
  dictation(100, "budget only");
  dictation(200, "the plan needs review");
  dictation(300, "planning reviews budgeting");

  auto r = search(args("What about the budget plan review?", true));
  EXPECT_EQ(r.words, (Strings{"budget", "plan", "review"}));
  // Three terms against one: the better note comes first; a note with one term stays.
  EXPECT_EQ(titles(r), (Strings{"Review", "Standup"}));
  EXPECT_EQ(r.total.notes, 2u);
  // The note's three terms are spread over two turns. Cy's turn has "plan" and "review", Ben's
  // only "budget", so Cy's is quoted although it comes later.
  EXPECT_EQ(r.notes[0].hit.speaker, std::optional<std::string>("Cy"));
  EXPECT_EQ(r.notes[1].hit.text, "the budget is fine");
  // Dictations and to-dos need two of the three terms. "planning" stems to "plann", so the
  // newest dictation holds only "review" and "budget".
  EXPECT_EQ(texts(r), (Strings{"planning reviews budgeting", "the plan needs review"}));
  EXPECT_EQ(r.total.dictations, 2u);
  EXPECT_EQ(tasks(r), (Strings{"Review the plan"}));
  EXPECT_EQ(r.total.todos, 1u);

  // With two terms one is enough.
  auto two = search(args("budget plans", true));
  // Each dictation now holds one of the two stems, so all tie and the newest comes first. The
  // to-dos tie as well and keep the order in which they were added.
  EXPECT_EQ(texts(two),
            (Strings{"planning reviews budgeting", "the plan needs review", "budget only"}));
  EXPECT_EQ(tasks(two), (Strings{"Review the plan", "Check the budget"}));
}

TEST_F(SearchTest, ANoteFoundByItsTitleQuotesWhatItSays) {
  Note n;
  n.created_ms = 10;
  n.title = "Quarterly roadmap";
  n.my_notes = "Remember the slides";
  n.segments = {seg("Ana", "hello", 4, 5)};
  insert(n);
  auto r = search(args("roadmap"));
  ASSERT_EQ(r.notes.size(), 1u);
  // No text of the note holds the word, so the quote falls back to the first text that says
  // something. My notes come before the transcript, and a quote from them has neither a speaker
  // nor a start time.
  EXPECT_EQ(r.notes[0].hit.text, "Remember the slides");
  EXPECT_FALSE(r.notes[0].hit.start);
  EXPECT_FALSE(r.notes[0].hit.speaker);
}

// The shown hit, as the search gives it, against the hit read from the whole note.
class IndexedHitTest : public SearchTest {
 protected:
  // Takes the row the search gives for the note and compares its hit with best_note_hit on the
  // note loaded in full, using the terms read from the same arguments. The note must be among the
  // rows the search returns, or the check fails.
  void expect_hit_as_read(std::int64_t id, const SearchArgs& a, const std::string& what) {
    auto r = search(a, false);
    const NoteRow* row = nullptr;
    // Notes from earlier cases may match as well, so the row is picked by id, and stays null if
    // the note was not found.
    for (const auto& n : r.notes) row = n.id == id ? &n : row;
    ASSERT_TRUE(row) << what;
    const TranscriptLine expected = best_note_hit(load(id), query_terms(a));
    EXPECT_EQ(row->hit.speaker, expected.speaker) << what;
    EXPECT_EQ(row->hit.start, expected.start) << what;
    EXPECT_EQ(row->hit.text, expected.text) << what;
  }
};

TEST_F(IndexedHitTest, TheHitIsTheTurnTheWholeNoteGives) {
  struct Case {
    const char* what;
    std::string title;
    std::vector<std::string> tags;
    std::string my_notes;
    std::vector<Segment> turns;
    std::string words;
    bool loose = false;
  };
  // With 300 characters on each side of the match, the turn is far longer than the quoted window,
  // so the quote has to be cut at both ends.
  const std::string pad(300, 'x');
  const Case cases[] = {
      {"letters of several bytes stand before the hit, in every part",
       "Café über Ærø",
       {"naïve", "日本"},
       "— notes —",
       {seg("Åsa", "ünïcödé 日本語 things"), seg("Bo", "then the budget came", 4),
        seg("Åsa", "budget again", 9)},
       "budget"},
      {"the turn holding both words wins over the earlier ones holding one",
       "Plan",
       {},
       "",
       {seg("A", "budget only"), seg("B", "forecast only", 2), seg("C", "the budget forecast", 3),
        seg("D", "forecast and budget", 4)},
       "forecast budget"},
      {"earlier turns holding only the words' first letters are passed over",
       "Plan",
       {},
       "",
       {seg("A", "my buddy"), seg("B", "budding forests", 2), seg("C", "the budget", 3),
        seg("D", "for the budget forecast", 4)},
       "budget forecast"},
      {"a turn holding only one word's first letters does not outrank one holding a word",
       "Plan",
       {},
       "",
       {seg("A", "budding forecast"), seg("B", "budget forest", 2)},
       "budget forecast"},
      {"a word given twice counts twice",
       "Plan",
       {},
       "",
       {seg("A", "budget"), seg("B", "BUDGET budget", 2)},
       "budget budget"},
      {"a word inside a longer one, in capitals",
       "Plan",
       {},
       "",
       {seg("A", "nothing"), seg(std::nullopt, "REPLANNING now", 7)},
       "plan"},
      {"the turn quoted from the middle of a long one",
       "Plan",
       {},
       "",
       {seg("A", pad + " the budget " + pad)},
       "budget"},
      {"found only by the title: the first turn that says anything",
       "Budget day",
       {},
       "",
       {seg("A", "   "), seg("B", ""), seg("C", "hello there", 6)},
       "budget"},
      {"found by my notes",
       "Day",
       {},
       "the budget is late",
       {seg("A", "hello"), seg("B", "there")},
       "budget"},
      {"a question's stems: a word holding the stem as a piece of text is not the stem",
       "Plan",
       {},
       "",
       {seg("A", "planning budgets"), seg("B", "the plans and budgets", 3)},
       "what about budget plans",
       true},
  };
  std::int64_t created = 100;
  // The cases share one store, so later searches also run over the notes of earlier ones. Each
  // note gets its own creation time, and expected hits are computed rather than written out.
  for (const auto& c : cases) {
    Note n;
    n.created_ms = ++created;
    n.title = c.title;
    n.tags = c.tags;
    n.my_notes = c.my_notes;
    n.segments = c.turns;
    const std::int64_t id = insert(n);
    expect_hit_as_read(id, args(c.words, c.loose), c.what);
  }
}

// Notes far apart among many others are placed by their whole words, close ones by the words'
// first letters: either way the hit is the one the whole note gives.
TEST_F(IndexedHitTest, TheHitIsTheSameForNotesCloseTogetherAndFarApart) {
  // Only the last turn holds both words. The first two share just the opening letters, as "buddy"
  // and "forgot" do with "budget" and "forecast", and the third holds one word, so choosing by
  // first letters alone would quote the wrong turn.
  const std::vector<Segment> turns = {seg("A", "my buddy forgot"), seg("B", "budding forests", 2),
                                      seg("C", "the budget", 3),
                                      seg("D", "for the budget forecast", 4)};
  const std::int64_t first = note(100, "One", turns);
  const std::int64_t close = note(101, "Two", turns);
  // These 80 notes hold neither word; they put a wide gap between the first two matching notes and
  // the third.
  for (int i = 0; i < 80; ++i) note(200 + i, "Other", {seg("E", "nothing here")});
  const std::int64_t far = note(400, "Three", turns);
  const auto a = args("budget forecast");
  for (std::int64_t id : {first, close, far}) expect_hit_as_read(id, a, "all three");
  // With the distant note gone, the remaining matches are close together, so the same search now
  // covers the other way of placing them.
  ASSERT_TRUE(store::delete_note_rows(h, {far}).ok());
  for (std::int64_t id : {first, close}) expect_hit_as_read(id, a, "the two close ones");
}

TEST_F(IndexedHitTest, TheHitFollowsEveryChangeOfTheTranscript) {
  const std::int64_t id = note(100, "Weekly", {seg("Sam", "hello"), seg("Kim", "the budget", 5)});
  const auto a = args("budget");
  // Applies one change and compares the hits straight away. Both checks on r are needed: ok() says
  // the store did not fail, has_value() that it gave back a value for this note. The changes build
  // on each other, so their order matters.
  auto edit = [&](const char* what, const store::NoteChange& change) {
    auto r = store::update_note(h, id, change);
    ASSERT_TRUE(r.ok() && r->has_value()) << what;
    expect_hit_as_read(id, a, what);
  };
  expect_hit_as_read(id, a, "as made");
  edit("a turn before it now says the word", [](Note& n) { n.segments[0].text = "budget first"; });
  // The added turn does not win: a word counts once per turn however often it is said, so the
  // earlier "budget first" still ties with it and comes first.
  edit("the transcript grows by a turn holding the word twice", [](Note& n) {
    n.segments.push_back(seg("Lee", "budget, budget", 9));
    n.title = "Weekly budget review";
  });
  edit("turns are taken away", [](Note& n) { n.segments.resize(1); });
  // My notes get the word in the same change that takes it out of the transcript; otherwise the
  // search would no longer find the note and there would be no row to compare.
  edit("the transcript no longer says it", [](Note& n) {
    n.segments = {seg("Sam", "hello")};
    n.my_notes = "budget in my notes";
  });
  edit("it is said again at a new start",
       [](Note& n) { n.segments.push_back(seg("Kim", "our budget", 20)); });

  auto renamed =
      store::rename_note_speaker(h, id, "Kim", "Kimberly",
                                 [](sqlite3*, std::int64_t, const std::string&, const std::string&,
                                    std::int64_t) -> Result<bool> { return false; });
  ASSERT_TRUE(renamed.ok() && renamed->has_value());
  auto r = search(a, false);
  ASSERT_EQ(r.notes.size(), 1u);
  // The hit is checked against fixed values here: the new name must show up while the start stays
  // at 20, the turn added by the last edit.
  EXPECT_EQ(r.notes[0].hit.speaker, std::optional<std::string>("Kimberly"));
  EXPECT_EQ(r.notes[0].hit.start, std::optional<double>(20));

  // A deleted note leaves nothing behind that a newer note could be found by.
  ASSERT_TRUE(store::delete_note_rows(h, {id}).ok());
  RawDb db(h.path());
  // The deleted note was the only one in this store, so both tables together must be empty. They
  // are read over a separate connection to the same file.
  EXPECT_EQ(db.one("SELECT (SELECT count(*) FROM notes_fts) + (SELECT count(*) FROM turn_layout)"),
            "0");
}

// A search's to-dos are read only from the notes holding its words and those with an own
// to-do holding one: they are the to-do list's own answer for the same words.
TEST_F(SearchTest, ASearchsToDosAreTheListsForTheSameWords) {
  auto with_items = [&](std::int64_t created, std::string title, std::vector<ActionItem> items) {
    Note n;
    n.created_ms = created;
    n.title = std::move(title);
    n.summary = store::testing::summary_of("s");
    n.summary->action_items = std::move(items);
    return insert(n);
  };
  ActionItem owned = store::testing::action("Send the figures");
  owned.owner = "Budget office";
  const auto a = with_items(100, "Budget review", {store::testing::action("Book a room"), owned});
  // The same task appears twice on purpose: each copy needs a key of its own, and both must be
  // listed.
  const auto b = with_items(
      200, "Standup",
      {store::testing::action("Fix the budget sheet"),
       store::testing::action("Fix the budget sheet"), store::testing::action("Call Kim")});
  const auto c = note(300, "Lunch");
  todo(c, "Ask about the budget");  // the note itself never says it
  todo(a, "Print the agenda");
  // Marks only the copy whose key ends in #1 as done, so the comparison of done below would notice
  // if the two were mixed up.
  ASSERT_TRUE(store::set_todo_done(h, b, Source::ai, "fix the budget sheet#1", true, 5).ok());
  note(400, "Budget without to-dos");

  struct Case {
    const char* words;
    std::optional<std::int64_t> from;
  };
  // "print review" and "ask lunch" have one word in the task and the other in the note's title.
  // "budget" from 150 leaves out the note at 100, "zz" finds nothing, and "et" occurs only inside
  // longer words such as "budget" and "sheet".
  const Case cases[] = {
      {"budget", {}},    {"budget sheet", {}}, {"budget fix", {}}, {"print review", {}},
      {"ask lunch", {}}, {"budget", 150},      {"zz", {}},         {"et", {}}};
  for (const auto& k : cases) {
    auto r = search(args(k.words, false, k.from));
    TodoQuery q;
    q.text = k.words;
    q.fromMs = k.from;
    auto listed = store::list_todos(h, q);
    ASSERT_TRUE(listed.ok()) << listed.error();
    // The sizes must agree before the loop, which indexes both lists by the length of one.
    ASSERT_EQ(r.todos.size(), listed->size()) << k.words;
    for (std::size_t i = 0; i < listed->size(); ++i) {
      EXPECT_EQ(r.todos[i].note_id, (*listed)[i].note_id) << k.words;
      EXPECT_EQ(r.todos[i].todo.key, (*listed)[i].todo.key) << k.words;
      EXPECT_EQ(r.todos[i].todo.done, (*listed)[i].todo.done) << k.words;
    }
  }
  // A title holding the word brings in all of that note's to-dos, which is why "Print the agenda"
  // is here. "Call Kim" is missing because neither it nor the title "Standup" says "budget".
  EXPECT_EQ(tasks(search(args("budget"))),
            (Strings{"Ask about the budget", "Fix the budget sheet", "Fix the budget sheet",
                     "Book a room", "Send the figures", "Print the agenda"}));
}

TEST_F(SearchTest, TotalsCountPastTheStoreLimit) {
  for (int i = 0; i < 2003; ++i) {
    note(i, "Note " + std::to_string(i), {seg("Ana", "budget talk")});
    // Odd numbers get the "ok": of 0 to 2002 that is 1001 dictations, the count expected for
    // "budget ok" at the end.
    dictation(i, i % 2 ? "ok budget dictation" : "budget dictation");
  }
  dictation(5000, "something else");
  // Near matches found by the fuzzy pass are matches too, however many exact ones come first.
  for (int i = 0; i < 10; ++i) dictation(6000 + i, "budgte dictation");
  auto r = search(args("budget"));
  EXPECT_EQ(r.notes.size(), 50u);
  EXPECT_EQ(r.total.notes, 2003u);
  EXPECT_EQ(r.dictations.size(), 50u);
  // 2003 exact matches and the 10 misspelt ones make 2013; "something else" is not counted. The
  // question below counts 2003, since the misspelling does not have the stem.
  EXPECT_EQ(r.total.dictations, 2013u);
  // A question counts every note and dictation holding its stems.
  auto question = search(args("budget", true));
  EXPECT_EQ(question.notes.size(), 50u);
  EXPECT_EQ(question.total.notes, 2003u);
  EXPECT_EQ(question.dictations.size(), 50u);
  EXPECT_EQ(question.total.dictations, 2003u);
  // A short word is matched by pattern, and the count follows it.
  EXPECT_EQ(search(args("budget ok")).total.dictations, 1001u);
}

TEST_F(SearchTest, FiftyOfEachKindWithTheFullCounts) {
  for (int i = 0; i < 53; ++i) {
    const auto id = note(i, "Note " + std::to_string(i), {seg("Ana", "budget talk")});
    dictation(i, "budget dictation");
    // Two matching to-dos a note: the count goes on past the notes whose to-dos are shown.
    todo(id, "Send the budget");
    // Does not match, although the note's transcript says "budget": the transcript does not lend
    // its words to the to-dos.
    todo(id, "Book a room");
    todo(id, "Check the budget again");
  }
  auto r = search(args("budget"));
  EXPECT_EQ(r.notes.size(), 50u);
  EXPECT_EQ(r.total.notes, 53u);
  EXPECT_EQ(r.notes.front().title, "Note 52");
  EXPECT_EQ(r.dictations.size(), 50u);
  EXPECT_EQ(r.total.dictations, 53u);
  ASSERT_EQ(r.todos.size(), 50u);
  // Two matching to-dos in each of 53 notes make 106.
  EXPECT_EQ(r.total.todos, 106u);
  EXPECT_EQ(r.todos.front().note_title, "Note 52");
  // Fifty rows at two a note cover 25 notes, from Note 52 down to Note 28, and end on the second
  // match of that last note.
  EXPECT_EQ(r.todos.back().note_title, "Note 28");
  EXPECT_EQ(r.todos.back().todo.task, "Check the budget again");
}

TEST_F(SearchTest, NotesMadeAtTheSameMomentComeNewestIdFirst) {
  const auto first = note(100, "First", {seg("Ana", "budget talk")});
  const auto second = note(100, "Second", {seg("Ana", "budget talk")});
  // One word and two words are both tried, as equal creation times must be settled by id in either
  // case.
  for (const char* words : {"budget", "talk budget"}) {
    auto r = search(args(words));
    ASSERT_EQ(r.notes.size(), 2u) << words;
    EXPECT_EQ(r.notes[0].id, second) << words;
    EXPECT_EQ(r.notes[1].id, first) << words;
  }
}

TEST_F(SearchTest, WithoutTheHistorySettingNoDictations) {
  note(100, "A note", {seg("Ana", "budget")});
  dictation(200, "budget dictated");
  auto r = search(args("budget"), false);
  EXPECT_TRUE(r.dictations.empty());
  EXPECT_EQ(r.total.dictations, 0u);
  EXPECT_EQ(r.notes.size(), 1u);

  // The answer is a list of creation times, oldest first, and it obeys the same choice about
  // dictations as the search does.
  auto notes_only = search_days(h, 0, 1000, false);
  ASSERT_TRUE(notes_only.ok()) << notes_only.error();
  EXPECT_EQ(*notes_only, (std::vector<std::int64_t>{100}));
  auto both = search_days(h, 0, 1000, true);
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(*both, (std::vector<std::int64_t>{100, 200}));
  // The note at 100 lies before the range and the dictation at 200 sits exactly on its end, so an
  // empty answer shows that the end is not included.
  auto none = search_days(h, 101, 200, true);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(SearchTest, AStoreFailureEndsTheSearchWithItsText) {
  note(100, "A note", {seg("Ana", "budget")});
  struct Case {
    const char* table;
    bool with_dictations;
  };
  // The own to-dos first: the connection keeps what it has read of them until the file changes.
  for (const auto& c : {Case{"todo_mine", false}, Case{"notes", false}, Case{"entries", true}}) {
    // SQLite asks this hook before it reads a column; refusing one table makes the first statement
    // that needs it fail. The entries case asks for dictations, because a search without them need
    // not read that table.
    deny([&](int action, const std::string& table, const std::string&) {
      return action == SQLITE_READ && table == c.table;
    });
    auto r = search_library(h, args("budget"), c.with_dictations);
    ASSERT_FALSE(r.ok()) << c.table;
    // SQLite's own message names the refused table, so finding it in the error shows that the
    // search passed the text on.
    EXPECT_NE(r.error().find(std::string("access to ") + c.table), std::string::npos)
        << c.table << ": " << r.error();
  }
}

TEST_F(SearchTest, ANewerSearchOfTheWindowStopsTheOlderOne) {
  for (int i = 0; i < 300; ++i) note(i, "Note " + std::to_string(i), {seg("Ana", "budget talk")});
  SearchTurns turns;
  StopToken older = turns.begin("main");
  StopToken other = turns.begin("pill");
  // Starting a second search for "main" stops the first one's token at once, while the one for
  // "pill" is left alone: turns are kept per window.
  StopToken newer = turns.begin("main");
  EXPECT_TRUE(older.stop_requested());
  EXPECT_FALSE(other.stop_requested());
  EXPECT_FALSE(newer.stop_requested());

  // The token is already stopped, so the search must end with the fixed stopped text and not with
  // results or another error.
  auto stopped = search_library_until(h, args("budget"), true, older);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), kSearchStopped);
  // A statement of a stopped search is interrupted, not run to its end.
  {
    // While the scope lives, the store's statements obey the older token. The braces end it before
    // the newer search runs, which would otherwise be interrupted as well.
    store::StopScope scope(older);
    NotesQuery q;
    q.text = "bu";
    EXPECT_FALSE(store::list_note_items(h, q).ok());
  }
  auto found = search_library_until(h, args("budget"), true, newer);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->total.notes, 300u);
  turns.end("main", older);  // an older search ending forgets nothing of the newer one
  // The new "pill" search starts with a fresh token, and starting it is what stops the earlier
  // "pill" token checked on the next line.
  EXPECT_FALSE(turns.begin("pill").stop_requested());
  EXPECT_TRUE(other.stop_requested());
}

}  // namespace
}  // namespace vesko::search
