#include "store/entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "store/fuzzy.h"
#include "store/library.h"
#include "store/words.h"
#include "store_fixture.h"

namespace vesko::store {
namespace {

using testing::dictation;
using testing::RawDb;
using testing::TempDir;
using testing::words;

class EntriesTest : public ::testing::Test {
 protected:
  EntriesTest() : h(dir / "history.db") {}

  std::int64_t add(std::int64_t ms, const std::string& text) {
    auto id = insert_entry(h, dictation(ms, text));
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(-1);
  }

  // Many rows in one transaction, text "row {i}" at i ms.
  void add_many(int n) {
    auto s = h.run([&](Connection& c) {
      return immediate(c.get(), [&]() -> Status {
        for (int i = 0; i < n; ++i)
          STORE_CHECK(run(c.get(), "INSERT INTO entries (created_ms, text) VALUES (?1, ?2)",
                          std::int64_t{i}, "row " + std::to_string(i)));
        return {};
      });
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }

  std::vector<std::string> texts(const Query& q) {
    auto r = search_entries(h, q);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& e : *r) out.push_back(e.text + (e.fuzzy ? " ~" : ""));
    return out;
  }

  TempDir dir;
  History h;
};

TEST_F(EntriesTest, InsertReadsBackAndCounts) {
  NewEntry e = dictation(1000, "hello there");
  e.seconds = 2.5;
  e.language = "en";
  e.app = "Editor";
  ASSERT_GT(insert_entry(h, e).value_or(-1), 0);
  add(2000, "second");
  auto all = search_entries(h, Query{});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  const auto& first = all->back();
  EXPECT_EQ(first.created_ms, 1000);
  EXPECT_EQ(first.kind, "dictation");
  EXPECT_EQ(first.seconds, 2.5);
  EXPECT_EQ(first.language, "en");
  EXPECT_EQ(first.app, "Editor");
  EXPECT_FALSE(first.fuzzy);
  EXPECT_EQ(count_entries(h).value_or(0), 2u);
  EXPECT_EQ(count_entries_before(h, 2000).value_or(0), 1u);
  EXPECT_EQ(count_entries_before(h, std::nullopt).value_or(0), 2u);
}

TEST_F(EntriesTest, SecondsReadAsTheRowHoldsThem) {
  add(1, "x");
  testing::exec_on(h, "UPDATE entries SET seconds = 12");
  EXPECT_EQ(search_entries(h, Query{})->front().seconds, 12.0);
  testing::exec_on(h, "UPDATE entries SET seconds = NULL");
  EXPECT_FALSE(search_entries(h, Query{})->front().seconds.has_value());
  testing::exec_on(h, "UPDATE entries SET seconds = 'long'");
  EXPECT_FALSE(search_entries(h, Query{}).ok());
}

TEST_F(EntriesTest, SearchPasses) {
  add(10, "Meeting with the AB team");
  add(20, "lunch at noon");
  add(30, "file a_b.txt");
  add(40, "file axb.txt");
  add(50, "she said \"hi\" loudly");
  add(60, "apples and pears");
  add(70, "ÀBC réunion");
  struct Case {
    const char* name;
    Query q;
    std::vector<std::string> want;
  };
  auto q = [](std::string text, bool any = false, bool all = false) {
    Query r = words(std::move(text));
    r.any = any;
    r.all = all;
    return r;
  };
  // `all` keeps the fuzzy pass out where a case is about the first pass alone.
  Case cases[] = {
      {"a short word matches anywhere in any case", q("ab"), {"Meeting with the AB team"}},
      {"an underscore only matches itself", q("a_", false, true), {"file a_b.txt"}},
      {"a percent sign only matches itself", q("%", false, true), {}},
      {"long words use the index, case-insensitively",
       q("MEETING team"),
       {"Meeting with the AB team"}},
      {"a double quote is searched, not parsed", q("\"hi\""), {"she said \"hi\" loudly"}},
      {"every word must match", q("apples noon"), {}},
      {"any word may match, and no fuzzy rows come",
       q("apples noon", true),
       {"apples and pears", "lunch at noon"}},
      {"long and short words together", q("file _b"), {"file a_b.txt"}},
      {"non-ASCII text is lower-cased for the index", q("àbc"), {"ÀBC réunion"}},
      {"short words after the first pass: fuzzy prefixes",
       q("a_"),
       {"file a_b.txt", "apples and pears ~", "file axb.txt ~", "lunch at noon ~",
        "Meeting with the AB team ~"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.q), c.want) << c.name;
}

TEST_F(EntriesTest, PeriodBoundsIncludeTheStartAndExcludeTheEnd) {
  add(100, "one");
  add(200, "two");
  add(300, "three");
  Query q;
  q.fromMs = 200;
  q.toMs = 300;
  EXPECT_EQ(texts(q), (std::vector<std::string>{"two"}));
}

TEST_F(EntriesTest, LimitsAndTheAllFlag) {
  add_many(2100);
  auto count = [&](Query q) { return search_entries(h, q)->size(); };
  Query q;
  EXPECT_EQ(count(q), 200u);
  q.limit = 5000;
  EXPECT_EQ(count(q), 2000u);
  q.limit = 3;
  EXPECT_EQ(texts(q), (std::vector<std::string>{"row 2099", "row 2098", "row 2097"}));
  q.all = true;
  EXPECT_EQ(count(q), 2100u);
  // With all set the text still filters and no fuzzy pass runs: "rwo" would pass it.
  Query typo = words("rwo 5");
  typo.all = true;
  EXPECT_EQ(count(typo), 0u);
}

TEST_F(EntriesTest, FuzzyRowsFollowTheExactOnesOnce) {
  add(10, "meeting tomorow at nine");   // the exact hit
  add(20, "Meeting tomorrow, room 4");  // close enough
  add(30, "meetings tomorrow");         // prefix of the first word
  add(40, "tomorrow only");
  add(50, "greeting tomorrow");  // meeting vs greeting is below 0.88
  EXPECT_EQ(texts(words("meeting tomorow")),
            (std::vector<std::string>{"meeting tomorow at nine", "meetings tomorrow ~",
                                      "Meeting tomorrow, room 4 ~"}));
  // A fuzzy word of three characters or fewer matches only as a prefix: "ca" is close to
  // "cat" by similarity, but does not begin with it.
  add(60, "the ca sat");
  add(70, "the cats sat");
  EXPECT_EQ(texts(words("cat!")), (std::vector<std::string>{"the cats sat ~"}));
}

// The near-match pass reads the dictations' word list, not the dictations: the list must
// follow every insert and delete, and a word leaves the file with the last dictation saying it.
TEST_F(EntriesTest, TheWordListFollowsTheDictations) {
  auto word_list = [&] {
    RawDb db(h.path());
    return db.rows("SELECT word || ':' || uses FROM entry_words ORDER BY word");
  };
  auto one = add(10, "Tomorrow, tomorrow!");
  auto two = add(20, "Café tomorrow");
  EXPECT_EQ(word_list(), (std::vector<std::string>{"café:1", "tomorrow:2"}));
  EXPECT_EQ(texts(words("tomorow")),
            (std::vector<std::string>{"Café tomorrow ~", "Tomorrow, tomorrow! ~"}));
  EXPECT_EQ(texts(words("cafe")), (std::vector<std::string>{"Café tomorrow ~"}));
  EXPECT_TRUE(texts(words("zebra")).empty());  // near no word at all

  ASSERT_TRUE(delete_entries(h, {two}).ok());
  EXPECT_EQ(word_list(), (std::vector<std::string>{"tomorrow:1"}));
  EXPECT_TRUE(texts(words("cafe")).empty());
  ASSERT_TRUE(delete_entries_before(h, std::nullopt).ok());
  EXPECT_TRUE(word_list().empty());
  EXPECT_TRUE(texts(words("tomorow")).empty());
  (void)one;
}

// A file from before the word list gets it made from its dictations when it is opened.
TEST_F(EntriesTest, AnOlderFileGetsItsWordListAtOpen) {
  add(10, "meeting tomorrow");
  add(20, "tomorrow again");
  {
    RawDb db(h.path());
    db.exec("DROP TABLE entry_words");
  }
  History reopened(h.path());
  auto r = search_entries(reopened, words("tomorow"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2u);
  RawDb db(h.path());
  EXPECT_EQ(db.rows("SELECT word || ':' || uses FROM entry_words ORDER BY word"),
            (std::vector<std::string>{"again:1", "meeting:1", "tomorrow:2"}));
}

// The connection keeps the word list it read: a dictation another connection adds or deletes
// between two searches is seen by the second one, as are this connection's own.
TEST_F(EntriesTest, TheKeptWordListFollowsOtherConnections) {
  add(10, "budget review");
  EXPECT_EQ(texts(words("budgte")), (std::vector<std::string>{"budget review ~"}));
  EXPECT_TRUE(texts(words("forcast")).empty());

  History other(h.path());
  ASSERT_TRUE(insert_entry(other, dictation(20, "forecast call")).ok());
  EXPECT_EQ(texts(words("forcast")), (std::vector<std::string>{"forecast call ~"}));
  auto budget = search_entries(h, words("budget"));
  ASSERT_TRUE(budget.ok() && budget->size() == 1) << budget.error();
  ASSERT_TRUE(delete_entries(other, {budget->front().id}).ok());
  EXPECT_TRUE(texts(words("budgte")).empty());

  add(30, "budget again");  // this connection's own write
  EXPECT_EQ(texts(words("budgte")), (std::vector<std::string>{"budget again ~"}));
  {
    RawDb raw(h.path());  // a write outside the store, to the list alone
    raw.exec("DELETE FROM entry_words WHERE word = 'budget'");
  }
  EXPECT_TRUE(texts(words("budgte")).empty());
}

// A search's dictations are placed by the ids and times the connection keeps: what another
// connection, this one or a write outside the store changes between two searches is found as
// the file holds it, in the rows and the total alike.
TEST_F(EntriesTest, MatchesFollowEveryWriteBetweenTwoSearches) {
  auto found = [&](Query q) {
    q.fromMs = 15;
    auto r = match_entries(h, q, 2);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> rows;
    if (r)
      for (const auto& e : r->rows) rows.push_back(e.text);
    rows.push_back("of " + std::to_string(r ? r->total : 0));
    return rows;
  };
  using Rows = std::vector<std::string>;
  add(10, "budget before the range");
  add(20, "budget one");
  EXPECT_EQ(found(words("budget")), (Rows{"budget one", "of 1"}));

  History other(h.path());
  ASSERT_TRUE(insert_entry(other, dictation(30, "budget two")).ok());
  EXPECT_EQ(found(words("budget")), (Rows{"budget two", "budget one", "of 2"}));
  add(40, "budget three");  // this connection's own write
  add(50, "budget four");
  EXPECT_EQ(found(words("budget")), (Rows{"budget four", "budget three", "of 4"}));
  {
    RawDb raw(h.path());  // outside the store: one dated out of the range, one not a dictation
    raw.exec("UPDATE entries SET created_ms = 5 WHERE text = 'budget four'");
    raw.exec("UPDATE entries SET kind = 'other' WHERE text = 'budget three'");
  }
  EXPECT_EQ(found(words("budget")), (Rows{"budget two", "budget one", "of 2"}));
  // This connection's writes of other rows keep what it holds; its own statement on the
  // dictations, outside the store's writers, does not.
  ASSERT_TRUE(insert_note(h, testing::titled("budget meeting")).ok());
  EXPECT_EQ(found(words("budget")), (Rows{"budget two", "budget one", "of 2"}));
  testing::exec_on(h, "UPDATE entries SET kind = 'dictation' WHERE text = 'budget three'");
  EXPECT_EQ(found(words("budget")), (Rows{"budget three", "budget two", "of 3"}));
  auto one = search_entries(h, words("one"));
  ASSERT_TRUE(one.ok() && one->size() == 1) << one.error();
  ASSERT_TRUE(delete_entries(other, {one->front().id}).ok());
  EXPECT_EQ(found(words("budget")), (Rows{"budget three", "budget two", "of 2"}));
}

// The near forms give near_word's answer for every pair, those told apart without working out
// their similarity included.
TEST(NearForms, GiveTheSameAnswerAsTheWords) {
  std::vector<std::string> list = {"tomorrow", "tomorow",  "morrow",   "budget",   "budgets",
                                   "bugdet",   "gadget",   "fudge",    "café",     "cafe",
                                   "été",      "ete",      "ab",       "abcdefgh", "hgfedcba",
                                   "meeting",  "greeting", "meetings", "mtg",      "x"};
  // Words made from a few letters, so that many pairs come close.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    seed = seed * 1103515245u + 12345u;
    const int length = 1 + static_cast<int>((seed >> 16) % 9);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      w.push_back("abcde"[(seed >> 16) % 5]);
    }
    list.push_back(w);
  }
  int near = 0, far = 0;
  for (const auto& q : list) {
    const auto q_wide = to_u32(q);
    const NearForm q_form = near_form(q_wide);
    for (const auto& w : list) {
      const bool want = near_word(q, q_wide, w);
      const auto w_wide = to_u32(w);
      ASSERT_EQ(near_word(q, q_form, w, near_form(w_wide)), want) << q << " / " << w;
      near += want;
      far += !want;
    }
  }
  EXPECT_GT(near, 1000);
  EXPECT_GT(far, 1000);
}

TEST_F(EntriesTest, FuzzyPassStopsAtTheLimit) {
  add(10, "tomorrow one");
  add(20, "tomorrow two");
  add(30, "tomorrow three");
  Query q = words("tomorow");
  q.limit = 2;
  EXPECT_EQ(texts(q), (std::vector<std::string>{"tomorrow three ~", "tomorrow two ~"}));
}

TEST(JaroWinkler, KnownValues) {
  struct Case {
    const char* a;
    const char* b;
    double want;
  } cases[] = {
      {"MARTHA", "MARHTA", 0.961},
      {"DWAYNE", "DUANE", 0.840},
      {"DIXON", "DICKSONX", 0.813},
      {"", "", 1.0},
      {"a", "", 0.0},
      {"tomorow", "tomorrow", 0.975},
      {"abc", "xyz", 0.0},
      {"été", "ete", 0.556},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(jaro_winkler(to_u32(c.a), to_u32(c.b)), c.want, 0.001) << c.a << " / " << c.b;
  }
}

TEST_F(EntriesTest, DeleteByIdsHandsBackTheRows) {
  auto a = add(10, "first");
  add(20, "second");
  auto c = add(30, "third");
  NewEntry with_clip = dictation(40, "clip");
  with_clip.audio_path = "/rec/vesko-0000000000040.wav";
  auto d = insert_entry(h, with_clip).value_or(-1);
  auto deleted = delete_entries(h, {c, a, d, 999});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  ASSERT_EQ(deleted->size(), 3u);
  std::vector<std::string> got;
  for (const auto& e : *deleted)
    got.push_back(std::to_string(e.created_ms) + " " + e.text + " " + e.audio_path.value_or("-"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"10 first -", "30 third -",
                                           "40 clip /rec/vesko-0000000000040.wav"}));
  EXPECT_EQ(texts(Query{}), (std::vector<std::string>{"second"}));
  EXPECT_TRUE(texts(words("third")).empty());  // gone from the index too
}

TEST_F(EntriesTest, DeleteBeforeACutOffOrEverything) {
  add(10, "old");
  add(20, "new");
  EXPECT_TRUE(delete_entries_before(h, 5)->empty());
  EXPECT_EQ(delete_entries_before(h, 15)->size(), 1u);
  EXPECT_EQ(texts(Query{}), (std::vector<std::string>{"new"}));
  EXPECT_EQ(delete_entries_before(h, std::nullopt)->size(), 1u);
  EXPECT_EQ(count_entries(h).value_or(9), 0u);
  EXPECT_TRUE(std::filesystem::exists(h.path()));
}

// Once the rows are deleted, a failing clean-up after the delete must not lose the list the
// clip housekeeping needs.
TEST_F(EntriesTest, AFailedCheckpointAfterTheDeleteStillHandsBackTheRows) {
  add(10, "one");
  add(20, "two");
  auto deny_checkpoint = [](void*, int action, const char* a1, const char*, const char*,
                            const char*) {
    return action == SQLITE_PRAGMA && a1 && std::string(a1) == "wal_checkpoint" ? SQLITE_DENY
                                                                                : SQLITE_OK;
  };
  ASSERT_TRUE(h.run([&](Connection& c) -> Status {
                 sqlite3_set_authorizer(c.get(), deny_checkpoint, nullptr);
                 return {};
               }).ok());
  log::Capture capture("vesko_lib::history=warn");
  auto deleted = delete_entries_before(h, std::nullopt);
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted->size(), 2u);
  EXPECT_TRUE(capture.contains("history: clearing deleted dictations from the database file"));
  EXPECT_EQ(count_entries(h).value_or(9), 0u);
}

TEST_F(EntriesTest, PeriodCountsAndStamps) {
  add(100, "d1");
  add(250, "d2");
  testing::exec_on(h,
                   "INSERT INTO notes (created_ms) VALUES (150), (300);"
                   "INSERT INTO entries (created_ms, kind, text) VALUES (120, 'other', 'x')");
  EXPECT_EQ(count_by_period(h, 100, 300, false).value_or(0), 1u);
  EXPECT_EQ(count_by_period(h, 100, 300, true).value_or(0), 3u);
  EXPECT_EQ(count_by_period(h, std::nullopt, std::nullopt, true).value_or(0), 4u);
  EXPECT_EQ(activity_stamps(h, 0, 1000, true).value_or(std::vector<std::int64_t>{}),
            (std::vector<std::int64_t>{150, 300, 100, 250}));
  EXPECT_EQ(activity_stamps(h, 0, 1000, false).value_or(std::vector<std::int64_t>{}),
            (std::vector<std::int64_t>{150, 300}));
}

TEST_F(EntriesTest, LibraryMarksChangeWithTagsTicksAndOwnTodos) {
  testing::exec_on(h, "INSERT INTO notes (id, created_ms) VALUES (1, 0), (2, 0)");
  auto marks = [&] {
    auto m = library_marks(h);
    EXPECT_TRUE(m.ok()) << m.error();
    return m.value_or(std::unordered_map<std::int64_t, std::uint64_t>{});
  };
  auto m0 = marks();
  ASSERT_EQ(m0.size(), 2u);
  EXPECT_EQ(m0[1], m0[2]);  // equal marks, equal fingerprints
  EXPECT_EQ(marks(), m0);

  struct Step {
    const char* sql;
  } steps[] = {
      {"UPDATE notes SET tags = '[\"a\"]' WHERE id = 1"},
      {"UPDATE notes SET bookmarks = '[{\"id\":1,\"at\":1}]' WHERE id = 1"},
      {"INSERT INTO todo_done VALUES (1, 'call', 5)"},
      {"INSERT INTO todo_mine (note_id, task, created_ms) VALUES (1, 'mine', 0)"},
      {"UPDATE todo_mine SET done_ms = 9"},
  };
  auto before = m0;
  for (const auto& s : steps) {
    testing::exec_on(h, s.sql);
    auto now = marks();
    EXPECT_NE(now[1], before[1]) << s.sql;
    EXPECT_EQ(now[2], m0[2]) << s.sql;
    before = now;
  }
}

}  // namespace
}  // namespace vesko::store
