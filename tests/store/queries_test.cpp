/*
 * Checks how notes are searched, counted, ranked and summed up into list rows, tags and
 * suggestions. Each test fills its own SQLite library through the store's writers, or with raw SQL
 * on a second connection where it needs stored forms or changes made from outside, and then asks
 * the query functions through the same History. A NotesQuery drives list_notes, list_note_items
 * and count_notes, so tests hold these against each other; rank_notes takes a list of words and a
 * limit instead. Notes are mostly recognised by title, so titles have to differ within a test.
 */
#include "store/queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "store/note_delete.h"
#include "store/note_edits.h"
#include "store/todo_ops.h"

namespace vesko::store {
namespace {

using testing::action;
using testing::RawDb;
using testing::seg;
using testing::summary_of;
using testing::titled;

using Strings = std::vector<std::string>;

class QueriesTest : public testing::NotesFixture {
 protected:
  // Keeps the order of list_notes. On an error it fails the test and gives an empty list, so a
  // case that expects no titles can't pass by way of a failed query.
  Strings titles(const NotesQuery& q) {
    auto r = list_notes(h, q);
    EXPECT_TRUE(r.ok()) << r.error();
    Strings out;
    if (r)
      for (const auto& n : *r) out.push_back(n.title);
    return out;
  }
  // Searches by text alone. With `any` left false a note has to hold every word.
  Strings titles(const std::string& text, bool any = false) {
    NotesQuery q;
    q.text = text;
    q.any = any;
    return titles(q);
  }
  // A note titled `title` with `my_notes` as the user's own notes.
  void insert_mine(std::string title, std::string my_notes) {
    Note n = titled(std::move(title));
    n.my_notes = std::move(my_notes);
    insert(n);
  }
  // For results whose order the test doesn't fix. It sorts a copy in byte order, so capitals come
  // before small letters in the expected lists.
  static Strings sorted(Strings s) {
    std::sort(s.begin(), s.end());
    return s;
  }
  // Keeps the ranking order. Only the start of the date range can be set; the end stays open.
  Strings ranked(const Strings& words, std::uint64_t limit,
                 std::optional<std::int64_t> from = std::nullopt) {
    auto r = rank_notes(h, words, from, std::nullopt, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    Strings out;
    if (r)
      for (const auto& n : *r) out.push_back(n.title);
    return out;
  }
};

TEST(QuoteTerm, QuotesDoubledAndTrigramsInOrder) {
  // Inside double quotes the full-text query takes everything as plain text, so OR is no operator
  // there, and a quote within the term has to be doubled or it would end the string.
  EXPECT_EQ(quote_term("plan"), "\"plan\"");
  EXPECT_EQ(quote_term("say\"hi"), "\"say\"\"hi\"");
  EXPECT_EQ(quote_term("a OR b"), "\"a OR b\"");
  // A word of n characters gives n - 2 pieces, repeats included. Characters are counted, not
  // bytes: "äöüß" takes 8 bytes in UTF-8 but gives 2 pieces. Under three characters there are
  // none, which is why short words need another way of searching.
  EXPECT_EQ(trigram_terms("plans"), (Strings{"\"pla\"", "\"lan\"", "\"ans\""}));
  EXPECT_EQ(trigram_terms("aaaa"), (Strings{"\"aaa\"", "\"aaa\""}));
  EXPECT_EQ(trigram_terms("äöüß"), (Strings{"\"äöü\"", "\"öüß\""}));
  EXPECT_TRUE(trigram_terms("ab").empty());
}

TEST_F(QueriesTest, AnEmptyQueryListsTheNewest2000) {
  RawDb db(h.path());
  insert_at(0, "probe");  // makes the schema
  db.exec("DELETE FROM notes");
  // Makes 2001 notes, one more than a list returns, with created_ms equal to the number in the
  // title.
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001) "
      "INSERT INTO notes (created_ms, title) SELECT i, 'n' || i FROM n");
  // The raw insert into notes is given its searchable bodies here. A body's rowid is its note's
  // id, and that ties the two tables together.
  db.exec("INSERT INTO notes_fts (rowid, body) SELECT id, title FROM notes");
  auto r = list_notes(h, NotesQuery{});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2000u);
  EXPECT_EQ(r->front().title, "n2001");
  // The oldest note, n1, is the one cut off.
  EXPECT_EQ(r->back().title, "n2");
  // The number of matches counts past the list's end.
  NotesQuery q;
  EXPECT_EQ(count_notes(h, q).value_or(0), 2001u);
  q.text = "n";
  EXPECT_EQ(list_notes(h, q)->size(), 2000u);
  EXPECT_EQ(count_notes(h, q).value_or(0), 2001u);
  // The start is inclusive, so only n1 falls out and 2000 of the 2001 remain.
  q.fromMs = 2;
  EXPECT_EQ(count_notes(h, q).value_or(0), 2000u);
}

// One small library, listed by dates, tag and words; the count of matches agrees with the
// list wherever the list is not cut.
TEST_F(QueriesTest, ListingByDatesTagAndWords) {
  auto add = [&](std::int64_t at, std::string title, Strings tags, std::string my_notes,
                 std::vector<Segment> segments = {}, std::vector<Bookmark> marks = {}) {
    Note n = titled(std::move(title));
    n.created_ms = at;
    n.tags = std::move(tags);
    n.my_notes = std::move(my_notes);
    n.segments = std::move(segments);
    n.bookmarks = std::move(marks);
    insert(n);
  };
  // The first three notes each hold "q3" in another place: a bookmark's label, the user's notes
  // and a spoken turn. "Budget" is in one title and in one turn.
  add(50, "Old notes", {}, "", {}, {Bookmark{1, 3, "Q3 kickoff"}});
  add(100, "Budget review", {"work"}, "Q3 numbers grew 5% fast");
  add(200, "Hiring plan", {"work", "people"}, "", {seg("Ana", "budget for q3 hiring")});
  add(300, "Garden", {"home"}, "100% organic");
  add(400, "Quotes", {}, "she said \"hi\" twice");

  struct Case {
    const char* name;
    NotesQuery query;
    Strings titles;  // newest first
  };
  // Builds one query; a part left out doesn't filter. `from` is inclusive and `to` exclusive.
  auto query = [](std::string text, bool any = false, std::optional<std::string> tag = {},
                  std::optional<std::int64_t> from = {}, std::optional<std::int64_t> to = {}) {
    NotesQuery q;
    q.text = std::move(text);
    q.any = any;
    q.tag = std::move(tag);
    q.fromMs = from;
    q.toMs = to;
    return q;
  };
  const Strings all{"Quotes", "Garden", "Hiring plan", "Budget review", "Old notes"};
  // Words under three characters and longer ones are both covered, alone and mixed. For "q3" from
  // 100 to 200, the note at 100 is in, the one at 200 is out and the one at 50 is too old. As
  // wildcards, "%" and "_" would match all five notes; as characters they match two and none. A
  // quote is a character too: "hi" in quotes is found because the note has the quotes, while sa"id
  // doesn't match "said".
  Case cases[] = {
      {"nothing asked", query(""), all},
      {"an empty tag", query("", false, ""), all},
      {"a tag", query("", false, "work"), {"Hiring plan", "Budget review"}},
      {"a tag in another case", query("", false, "Work"), {}},
      {"a short word in my notes, a turn and a label",
       query("q3"),
       {"Hiring plan", "Budget review", "Old notes"}},
      {"a short and a long word, both", query("q3 budget"), {"Hiring plan", "Budget review"}},
      {"a short and a long word, either",
       query("q3 budget", true),
       {"Hiring plan", "Budget review", "Old notes"}},
      {"a long word in capitals", query("BUDGET"), {"Hiring plan", "Budget review"}},
      {"a word and a tag", query("q3", false, "work"), {"Hiring plan", "Budget review"}},
      {"a word and dates", query("q3", false, {}, 100, 200), {"Budget review"}},
      {"a tag and dates, the end left out", query("", false, "work", 100, 200), {"Budget review"}},
      {"a tag, a word and dates", query("hiring", false, "work", 150), {"Hiring plan"}},
      {"dates alone", query("", false, {}, 50, 101), {"Budget review", "Old notes"}},
      {"a short word with %", query("5%"), {"Budget review"}},
      {"% alone is the character", query("%"), {"Garden", "Budget review"}},
      {"_ alone is the character", query("_"), {}},
      {"a long word with %", query("100%"), {"Garden"}},
      {"a word in quotes", query("\"hi\""), {"Quotes"}},
      {"a word in quotes with another", query("said \"hi\""), {"Quotes"}},
      {"a quote inside a word finds nothing else", query("sa\"id"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(c.query), c.titles);
    auto n = count_notes(h, c.query);
    ASSERT_TRUE(n.ok()) << n.error();
    // Holds because each case matches far fewer notes than the 2000 at which a list is cut.
    EXPECT_EQ(*n, c.titles.size());
  }
}

TEST_F(QueriesTest, TheDateRangeIsHalfOpen) {
  insert_at(100, "at 100");
  insert_at(200, "at 200");
  insert_at(300, "at 300");
  NotesQuery q;
  q.fromMs = 200;
  EXPECT_EQ(titles(q), (Strings{"at 300", "at 200"}));
  q.toMs = 300;
  EXPECT_EQ(titles(q), (Strings{"at 200"}));
}

TEST_F(QueriesTest, ShortWordsSearchTheFiveFieldsOnly) {
  Note a = titled("Ai plans");
  insert(a);
  Note b = titled("b");
  b.summary = summary_of("nothing here");
  b.summary->key_points = {"open ai"};
  insert(b);
  Note c = titled("c");
  c.summary = summary_of("x");
  // Here "AI" stands only in a section heading, a suggested tag, the style and the actions
  // heading. None of these is searched for a short word, so this note must not be found by it.
  c.summary->sections = {SummarySection{"AI heading", {SectionItem{"words", std::nullopt}}}};
  c.summary->suggested_tags = {"ai"};
  c.summary->style = "ai";
  c.summary->actions_heading = "AI";
  insert(c);
  Note d = titled("d");
  d.bookmarks = {Bookmark{1, 1, "Said AI"}};
  insert(d);
  // A short word matches inside a longer one: "ai" is in "Kai".
  insert_mine("e", "ask Kai");
  Note f = titled("f");
  f.segments = {seg("Ana", "hello there")};
  insert(f);
  EXPECT_EQ(sorted(titles("AI")), (Strings{"Ai plans", "b", "d", "e"}));
  // Only what was said matches, never the stored form around it: its field names, numbers and
  // punctuation.
  Note g = titled("g");
  g.tags = {"qa"};
  insert(g);
  struct Case {
    const char* word;
    Strings found;
  };
  // "he" is in "nothing here" and "hello there", but the section heading "AI heading" of c has it
  // too and doesn't count. "an" is in "plans" and in the speaker's name Ana, and "qa" is a tag.
  for (const Case& c :
       {Case{"te", {}}, Case{"x", {"c"}}, Case{":", {}}, Case{"\"", {}}, Case{"st", {}},
        Case{"he", {"b", "f"}}, Case{"an", {"Ai plans", "f"}}, Case{"qa", {"g"}}})
    EXPECT_EQ(sorted(titles(c.word)), c.found) << c.word;
}

TEST_F(QueriesTest, SpecialCharactersAreSearchedAsTheyStand) {
  insert_mine("a", "grew 5% today");
  insert_mine("b", "grew 50 today");
  insert_mine("c", "we are 100% sure");
  insert_mine("d", "100 percent");
  insert_mine("e", "file_name and a\\b");
  // As a wildcard, % would also match "grew 50 today".
  EXPECT_EQ(titles("5%"), (Strings{"a"}));
  EXPECT_EQ(titles("100%"), (Strings{"c"}));
  // As a wildcard, _ would accept whatever character comes before an n and so bring in other
  // notes.
  EXPECT_EQ(titles("_n"), (Strings{"e"}));
  EXPECT_EQ(titles("a\\"), (Strings{"e"}));
  EXPECT_TRUE(titles("say\"hi").empty());
  // "NEAR(" and "a*" have a meaning in full-text query syntax. The helper fails on an error, so
  // these lines check that the words neither break the query nor act as operators.
  EXPECT_TRUE(titles("NEAR(").empty());
  EXPECT_TRUE(titles("a*").empty());
}

TEST_F(QueriesTest, WordsAllOrAnyAndLetterCase) {
  Note a = titled("Budget review");
  insert(a);
  insert_mine("Hiring plan", "Budget for HIRING");
  Note c = titled("ΟΔΟΣ");  // a capital sigma that ends a word lower-cases to ς
  insert(c);
  EXPECT_EQ(titles("budget hiring"), (Strings{"Hiring plan"}));
  EXPECT_EQ(sorted(titles("budget hiring", true)), (Strings{"Budget review", "Hiring plan"}));
  // Spaces and tabs around a word are separators and don't become part of it.
  EXPECT_EQ(sorted(titles("  BUDGET\t")), (Strings{"Budget review", "Hiring plan"}));
  EXPECT_EQ(titles("udge revi"), (Strings{"Budget review"}));  // inside longer words
  // The word and the title have to be lower-cased by the same rule. If one side ended in σ and the
  // other in ς, the match would be lost.
  EXPECT_EQ(titles("ΟΣ"), (Strings{"ΟΔΟΣ"}));
}

TEST_F(QueriesTest, TagsCompareExactly) {
  Note a = titled("a");
  a.tags = {"work"};
  insert(a);
  insert(titled("b"));
  NotesQuery q;
  // An empty tag means no filter, not notes without tags.
  q.tag = "";
  EXPECT_EQ(titles(q).size(), 2u);
  q.tag = "Work";
  EXPECT_TRUE(titles(q).empty());
  q.tag = "work";
  EXPECT_EQ(titles(q), (Strings{"a"}));
}

// A list by tag and the tags' counts follow every write of a note's tags or date, by the
// store's writers, by hand on another connection, and by a delete.
TEST_F(QueriesTest, ListsByTagFollowEveryWrite) {
  auto tagged = [&](std::int64_t at, std::string title, Strings tags) {
    Note n = titled(std::move(title));
    n.created_ms = at;
    n.tags = std::move(tags);
    return insert(n);
  };
  const auto a = tagged(100, "A", {"work"});
  const auto b = tagged(200, "B", {"work", "home"});
  const auto c = tagged(300, "C", {});
  // `set` fills an empty patch, so only the fields it names are changed. ASSERT_TRUE leaves the
  // lambda and not the test, so the steps after a failed patch still run.
  auto patch = [&](std::int64_t id, auto set) {
    NotePatch p;
    set(p);
    auto r = patch_note(h, id, p);
    ASSERT_TRUE(r.ok()) << r.error();
  };
  // Opens a new connection for each statement, so the change reaches the file without passing
  // through h or the store's writers.
  auto by_hand = [&](const std::string& sql) {
    RawDb db(h.path());
    db.exec(sql);
  };
  using Counts = std::vector<std::pair<std::string, std::int64_t>>;
  // One write and what must hold after it and all the writes before it.
  struct Step {
    const char* what;
    std::function<void()> write;
    Strings work;  // the notes of "work", as listed
    Counts counts;
  };
  // The steps build on each other, so their order matters. Once a moves to 400 it leads c at 300;
  // once c is at 400 too, its higher id puts it first. When b's tags stop reading it loses "x"
  // along with "work". Deleting a takes the last "home", and a tag without notes is missing from
  // the counts and not listed with 0.
  const std::vector<Step> steps = {
      {"as made", [] {}, {"B", "A"}, {{"home", 1}, {"work", 2}}},
      {"a tag added",
       [&] { patch(c, [](NotePatch& p) { p.addTags = Strings{"work"}; }); },
       {"C", "B", "A"},
       {{"home", 1}, {"work", 3}}},
      {"a tag removed",
       [&] { patch(b, [](NotePatch& p) { p.removeTags = Strings{"work"}; }); },
       {"C", "A"},
       {{"home", 1}, {"work", 2}}},
      {"the tags replaced",
       [&] { patch(a, [](NotePatch& p) {
               p.tags = Strings{"home", "work"};
             }); },
       {"C", "A"},
       {{"home", 2}, {"work", 2}}},
      {"a date changed by another connection",
       [&] { by_hand("UPDATE notes SET created_ms = 400 WHERE id = " + std::to_string(a)); },
       {"A", "C"},
       {{"home", 2}, {"work", 2}}},
      {"tags written by another connection",
       [&] {
         by_hand("UPDATE notes SET tags = '[\"work\",\"x\"]' WHERE id = " + std::to_string(b));
       },
       {"A", "C", "B"},
       {{"home", 1}, {"work", 3}, {"x", 1}}},
      {"tags that don't read",
       [&] { by_hand("UPDATE notes SET tags = '[\"work\",' WHERE id = " + std::to_string(b)); },
       {"A", "C"},
       {{"home", 1}, {"work", 2}}},
      {"two notes at one moment: the higher id first",
       [&] { by_hand("UPDATE notes SET created_ms = 400 WHERE id = " + std::to_string(c)); },
       {"C", "A"},
       {{"home", 1}, {"work", 2}}},
      {"a note deleted", [&] { ASSERT_TRUE(delete_note_rows(h, {a}).ok()); }, {"C"}, {{"work", 1}}},
  };
  // Both list functions have to give the same titles in the same order, and the counts must agree
  // after the same write.
  for (const auto& step : steps) {
    step.write();
    NotesQuery q;
    q.tag = "work";
    EXPECT_EQ(titles(q), step.work) << step.what;
    auto items = list_note_items(h, q);
    ASSERT_TRUE(items.ok()) << items.error();
    Strings listed;
    for (const auto& item : *items) listed.push_back(item.title);
    EXPECT_EQ(listed, step.work) << step.what;
    EXPECT_EQ(note_tag_counts(h).value_or(Counts{}), step.counts) << step.what;
  }
}

TEST_F(QueriesTest, ListItemsCarryWhatTheLibraryShows) {
  Note n = titled("Sync");
  n.created_ms = 9;
  n.seconds = 12.5;
  // Speakers are listed once each, in the order they first speak, and a turn without a speaker
  // adds none: Ana, none, Bo, Ana becomes Ana and Bo.
  n.segments = {seg("Ana", "hello"), seg(std::nullopt, "x"), seg("Bo", "hi"), seg("Ana", "y")};
  n.tags = {"team"};
  // The test makes no such file, and has_audio is still expected to be true: it follows the stored
  // path.
  n.audio_path = "/gone/a.wav";
  n.state = NoteState::recording;
  // Ten characters over the snippet's limit of 160, so it is cut there and an ellipsis is added.
  n.my_notes = std::string(170, 'm');
  insert(n);
  Note imported = titled("Imported");
  imported.imported = "talk.txt";
  imported.created_ms = 1;
  insert(imported);
  auto r = list_note_items(h, NotesQuery{});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  const auto& item = r->front();
  EXPECT_EQ(item.title, "Sync");
  EXPECT_EQ(item.created_ms, 9);
  EXPECT_EQ(item.seconds, 12.5);
  EXPECT_EQ(item.speakers, (Strings{"Ana", "Bo"}));
  EXPECT_EQ(item.snippet, std::string(160, 'm') + "\u2026");
  EXPECT_EQ(item.tags, (Strings{"team"}));
  EXPECT_TRUE(item.has_audio);
  EXPECT_EQ(item.state, NoteState::recording);
  EXPECT_FALSE(item.imported);
  EXPECT_TRUE(r->back().imported);
  EXPECT_FALSE(r->back().has_audio);
}

// A row's snippet follows every write of the note: my notes, else the summary's text, else
// what was said.
TEST_F(QueriesTest, ListSnippetFollowsTheNotesWrites) {
  Note n = titled("Sync");
  n.segments = {seg("Ana", "hello there")};
  // The two spaces after "Short" come out as one in the snippet.
  n.summary = summary_of("Short  été text");
  const auto id = insert(n);
  auto snippet = [&] {
    auto r = list_note_items(h, NotesQuery{});
    EXPECT_TRUE(r.ok()) << r.error();
    // "?" equals none of the expected snippets, so a failed or wrongly sized list can't look
    // right.
    return r && r->size() == 1 ? r->front().snippet : std::string("?");
  };
  EXPECT_EQ(snippet(), "Short été text");
  auto patch_mine = [&](std::string mine) {
    NotePatch p;
    p.myNotes = std::move(mine);
    auto r = patch_note(h, id, p);
    ASSERT_TRUE(r.ok()) << r.error();
  };
  // Line breaks and spaces shrink to single spaces, and those at the ends go.
  patch_mine(" my\n own ");
  EXPECT_EQ(snippet(), "my own");
  // Notes of nothing but spaces count as none, so the snippet falls back to the summary.
  patch_mine("   ");
  EXPECT_EQ(snippet(), "Short été text");
  // With the summary's text blank as well, what was said is next. The summary's title is not used
  // in its place.
  auto r = update_note(h, id, [](Note& note) { note.summary = summary_of("  "); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(snippet(), "hello there");
}

// Tags and speakers as stored: the usual form and every other form the JSON reader takes; a
// list that doesn't read is empty.
TEST_F(QueriesTest, ListReadsStoredNamesInAnyForm) {
  const auto id = insert(titled("Sync"));
  struct Case {
    const char* stored;
    Strings names;
  };
  // A malformed list is dropped whole: in ["a",] the first name could be read, but the result is
  // empty. JSON of another type, such as an object, gives an empty list too.
  const Case cases[] = {
      {R"(["a","bc d"])", {"a", "bc d"}},
      {"[]", {}},
      {R"([ "a" , "b" ])", {"a", "b"}},
      {R"(["a\"b","\u00e9"])", {"a\"b", "é"}},
      {R"(["x\u00e9","\\"])", {"xé", "\\"}},
      {R"(["été"])", {"été"}},
      {R"(["a",])", {}},
      {R"(["a""b"])", {}},
      {R"(["a"]x)", {}},
      {R"(["a)", {}},
      {"", {}},
      {R"({"a":1})", {}},
  };
  RawDb db(h.path());
  for (const auto& c : cases) {
    std::string literal = "'";
    for (const char* ch = c.stored; *ch; ++ch) literal += *ch == '\'' ? "''" : std::string(1, *ch);
    literal += "'";
    // Both columns of the same row get the same text, so tags and speakers must read it alike.
    db.exec("UPDATE notes SET tags = " + literal + ", speakers = " + literal +
            " WHERE id = " + std::to_string(id));
    auto r = list_note_items(h, NotesQuery{});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().tags, c.names) << c.stored;
    EXPECT_EQ(r->front().speakers, c.names) << c.stored;
  }
}

TEST_F(QueriesTest, RankWithShortWordsOnlyTakesTheNewestHoldingAny) {
  insert_at(1, "is old");
  insert_at(2, "a middle");
  insert_at(3, "none");
  insert_at(4, "is new");
  // Three notes hold "is" or "a". The limit of 2 keeps the newest two, at 4 and 2, and drops "is
  // old" at 1.
  EXPECT_EQ(ranked({"is", "a"}, 2), (Strings{"is new", "a middle"}));
  EXPECT_EQ(ranked({"is", "a"}, 2, 2), (Strings{"is new", "a middle"}));
  // The limit has room here; it is the start at 2 that leaves out "is old".
  EXPECT_EQ(ranked({"is"}, 5, 2), (Strings{"is new"}));
}

TEST_F(QueriesTest, RankAddsNotesNearAMisspeltLongWord) {
  insert_at(1, "budget meeting");
  insert_at(2, "budge");
  insert_at(3, "garden party");
  insert_at(4, "roadmap");
  insert_at(5, "fudge");
  // "budgte" is held by no note: its pieces bud, udg, dgt, gte bring in the notes holding any.
  Strings near = ranked({"roadmap", "budgte"}, 10);
  // "budge" and "budget" hold bud and udg, and "fudge" holds udg. "garden party" has none of the
  // pieces and stays out.
  ASSERT_EQ(near.size(), 4u);
  // A note that really holds a word comes before those found by pieces. The order among the latter
  // is left open.
  EXPECT_EQ(near[0], "roadmap");
  EXPECT_EQ(sorted({near[1], near[2], near[3]}), (Strings{"budge", "budget meeting", "fudge"}));
  EXPECT_EQ(ranked({"roadmap", "budgte"}, 2).size(), 2u);  // never beyond the limit
  // With room for one note only, the true match keeps its place.
  EXPECT_EQ(ranked({"roadmap", "budgte"}, 1), (Strings{"roadmap"}));
  // A word some note holds, and a four-letter word, add nothing.
  EXPECT_EQ(sorted(ranked({"budge"}, 10)), (Strings{"budge", "budget meeting"}));
  // Five letters are enough for a search by pieces: of gar, ard and rdn, the first two are in
  // "garden".
  EXPECT_EQ(ranked({"gardn"}, 10), (Strings{"garden party"}));
  EXPECT_TRUE(ranked({"bdgt"}, 10).empty());
}

TEST_F(QueriesTest, RankedNotesComeWithTheirTodos) {
  Note n = titled("roadmap");
  n.summary = summary_of("s");
  // One to-do comes from the summary and the next is added by hand; the added one is expected
  // second.
  n.summary->action_items = {action("Ship it")};
  auto id = insert(n);
  ASSERT_TRUE(add_todo(h, id, "Mine too", 5).ok());
  // One long word, then one too short for trigrams: the to-dos have to come along whichever way
  // the note was found.
  for (const Strings& words : {Strings{"roadmap"}, Strings{"ro"}}) {
    auto r = rank_notes(h, words, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    ASSERT_EQ(r->front().todos.size(), 2u);
    EXPECT_EQ(r->front().todos[1].task, "Mine too");
  }
}

TEST_F(QueriesTest, TagListsInByteOrder) {
  insert_at(1, "a");
  insert_at(2, "b");
  RawDb db(h.path());
  // Stored with "alpha" before "Zeta", so the expected order can't be the stored one.
  db.exec("UPDATE notes SET tags = '[\"alpha\",\"Zeta\"]' WHERE title = 'a'");
  db.exec("UPDATE notes SET tags = '[\"alpha\"]' WHERE title = 'b'");
  // In bytes a capital Z (0x5A) comes before a small a (0x61).
  EXPECT_EQ(note_tags(h).value_or(Strings{}), (Strings{"Zeta", "alpha"}));
  auto counts = note_tag_counts(h);
  ASSERT_TRUE(counts.ok()) << counts.error();
  EXPECT_EQ(*counts,
            (std::vector<std::pair<std::string, std::int64_t>>{{"Zeta", 1}, {"alpha", 2}}));
}

TEST_F(QueriesTest, SuggestionSeeds) {
  auto seeds = [&] {
    auto r = ask_suggestion_data(h);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value_or(SuggestionSeeds{});
  };
  // With no notes yet the seeds are empty and the call is still expected to succeed.
  SuggestionSeeds s = seeds();
  EXPECT_FALSE(s.latest_title);
  EXPECT_FALSE(s.speaker_note);
  EXPECT_FALSE(s.has_todos);

  Note placeholders = titled("Standup");
  placeholders.created_ms = 1;
  // Names of the form "Speaker 1" are placeholders in either letter case and are never suggested.
  placeholders.segments = {seg("Speaker 1", "a"), seg("speaker 2", "b")};
  insert(placeholders);
  insert_at(2, "Latest");
  insert_at(3, "   ");  // blank titles are skipped
  s = seeds();
  EXPECT_EQ(s.latest_title, "Latest");
  EXPECT_FALSE(s.speaker_note);  // only placeholder speakers

  Note named = titled("Design review");
  // The oldest of all, so it is found only if the search goes past newer notes that have no real
  // speaker name.
  named.created_ms = 0;
  // The turn without a speaker and the placeholder are passed over, which leaves Mara as the first
  // real name.
  named.segments = {seg(std::nullopt, "x"), seg("Speaker 3", "y"), seg("Mara", "z")};
  named.summary = summary_of("s");
  named.summary->action_items = {action("Send notes")};
  insert(named);
  s = seeds();
  ASSERT_TRUE(s.speaker_note.has_value());
  // The pair holds the speaker first and the title of that speaker's note second.
  EXPECT_EQ(s.speaker_note->first, "Mara");
  EXPECT_EQ(s.speaker_note->second, "Design review");
  EXPECT_TRUE(s.has_todos);

  Note newest = titled("Newest");
  newest.created_ms = 10;
  newest.segments = {seg("Zed", "q")};
  insert(newest);
  EXPECT_EQ(seeds().speaker_note->first, "Mara");  // the newest note's speakers are skipped
}

}  // namespace
}  // namespace vesko::store
