#include "search/passage_scoring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include <string>
#include <vector>

namespace vesko::search {
namespace {

using Strings = std::vector<std::string>;

// One candidate per entry, scored on the words of `text`, with its note's title when it has one.
struct Cand {
  std::string text;
  std::string title = "";
};
Candidates cands(const std::vector<Cand>& list) {
  Candidates out;
  for (const auto& c : list) {
    ScoredPassage p;
    out.terms.add_words(c.text, p.terms);
    if (!c.title.empty()) {
      p.title = out.titles.size();
      out.titles.push_back(out.terms.title_terms(c.title));
    }
    out.items.push_back(std::move(p));
  }
  return out;
}

ScoredPassage of_kind(Kind kind, double score) {
  ScoredPassage c;
  c.passage.kind = kind;
  c.passage.score = score;
  return c;
}

ScoredPassage turn_at(std::size_t note, std::size_t segment, double score) {
  ScoredPassage c;
  c.turn = TurnPlace{note, segment};
  c.passage.score = score;
  return c;
}

TEST(TermWeights, ExactStemsElseCloseSpellingsWithTheSameFirstLetter) {
  const auto cs = cands({{"budget receive deceive"}, {"meet", "xray"}});
  struct Case {
    std::string word;
    TermWeights weights;
  };
  const Case cases[] = {
      {"budgets", {{"budget", 1.0}}},
      {"budgeting", {{"budget", 1.0}}},
      // Exact wins alone, even with a close neighbour in the vocabulary.
      {"receive", {{"receive", 1.0}}},
      {"recieve", {{"receive", 0.7}}},
      // "xreceive" is as close to "receive" but starts differently.
      {"xreceive", {}},
      {"mee", {}},                 // three characters: no variants
      {"xrays", {{"xray", 1.0}}},  // title terms are in the vocabulary
      {"lunch", {}},
  };
  for (const auto& c : cases) {
    auto w = term_weights(cs, {c.word});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], c.weights) << c.word;
  }
  // Two question words with one stem give two terms.
  EXPECT_EQ(term_weights(cs, {"budget", "budgets"}).size(), 2u);
}

TEST(TitleCounts, OneWordTitlesWholeLongerTitlesByTwo) {
  struct Case {
    std::size_t matched, terms;
    bool counts;
  };
  const Case cases[] = {
      {1, 1, true}, {1, 2, false}, {2, 2, true}, {2, 3, true}, {0, 1, false}, {0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(title_counts(c.matched, c.terms), c.counts) << c.matched << " of " << c.terms;
}

TEST(ScoreCandidates, Bm25WithTheShorterLengthNormalisation) {
  auto built = cands({{"budget plan"}, {"lunch"}});
  score_candidates(built, {"budget"});
  const auto& cs = built.items;
  // idf = ln(1.5 / 1.5 + 1); dl 2 against an average of 1.5; k1 1.2, b 0.4.
  EXPECT_NEAR(cs[0].passage.score, 0.6461541513694405, 1e-12);
  EXPECT_EQ(cs[1].passage.score, 0);

  // A close variant counts 0.7; an empty candidate scores nothing.
  auto typo_built = cands({{"receive"}, {""}});
  score_candidates(typo_built, {"recieve"});
  const auto& typo = typo_built.items;
  const double idf = std::log(1.5 / 1.5 + 1);
  EXPECT_NEAR(typo[0].passage.score, idf * 0.7 * 2.2 / (0.7 + 1.2 * (0.6 + 0.4 * 1 / 1.0)), 1e-12);
  EXPECT_EQ(typo[1].passage.score, 0);

  Candidates none;
  score_candidates(none, {"budget"});
  EXPECT_TRUE(none.items.empty());
}

TEST(ScoreCandidates, AMatchingTitleLengthensCountsAndAddsOne) {
  auto note_cands = [] {
    return cands(
        {{"figure rose", "budget review"}, {"lunch", "budget review"}, {"budget", "standup"}});
  };
  auto built = note_cands();
  score_candidates(built, {"budget", "review", "figures"});
  const auto& cs = built.items;
  // The title terms join the terms of the note's candidates: budget occurs in all three,
  // review in two, figure in one.
  const double n = 3, avgdl = (4 + 3 + 1) / n;
  auto idf = [&](double df) { return std::log((n - df + 0.5) / (df + 0.5) + 1); };
  auto part = [&](double df, double tf, double dl) {
    return idf(df) * tf * 2.2 / (tf + 1.2 * (0.6 + 0.4 * dl / avgdl));
  };
  EXPECT_NEAR(cs[1].passage.score, part(3, 1, 3) + part(2, 1, 3) + 1.0, 1e-12);
  EXPECT_NEAR(cs[0].passage.score, part(3, 1, 4) + part(2, 1, 4) + part(1, 1, 4) + 1.0, 1e-12);
  EXPECT_NEAR(cs[2].passage.score, part(3, 1, 1), 1e-12);

  // One of two title words does not make the title count.
  auto half_built = note_cands();
  score_candidates(half_built, {"budget", "figures"});
  const auto& half = half_built.items;
  EXPECT_EQ(half[1].passage.score, 0);
  EXPECT_LT(half[0].passage.score, 1.0);
}

TEST(BoostNeighbours, ReadsTheUnboostedScoresWithinOneNote) {
  std::vector<ScoredPassage> cs{turn_at(0, 0, 2),          turn_at(1, 0, 10), turn_at(0, 2, 0),
                                of_kind(Kind::summary, 0), turn_at(0, 5, 4),  turn_at(2, 3, 3)};
  cs[3].passage.score = 5;
  boost_neighbours(cs);
  EXPECT_DOUBLE_EQ(cs[0].passage.score, 2 + 0.15 * 0);
  EXPECT_DOUBLE_EQ(cs[2].passage.score, 0 + 0.4 * 2 + 0.15 * 4);
  EXPECT_DOUBLE_EQ(cs[4].passage.score, 4 + 0.4 * 0);
  EXPECT_DOUBLE_EQ(cs[1].passage.score, 10);  // alone in its note
  EXPECT_DOUBLE_EQ(cs[3].passage.score, 5);   // not a turn
  EXPECT_DOUBLE_EQ(cs[5].passage.score, 3);
}

TEST(TodoQuestion, PhrasesAsConsecutiveWords) {
  const std::pair<const char*, bool> cases[] = {
      {"What do I need to do this week?", true},
      {"Any tasks for Maria?", true},
      {"What did we do?", false},
      {"my TODOs", true},
      {"What's on my to-do list", true},
      {"who is responsible for hiring", true},
      {"who is responsible", false},
      {"what do I owe Ben", true},
      {"she owes me", true},
      {"action items please", false},  // "items" is not "item"
      {"the action item", true},
      {"toddler", false},
      {"", false},
  };
  for (auto [q, todo] : cases) EXPECT_EQ(is_todo_question(q), todo) << q;
}

TodoRow row(std::int64_t note, std::int64_t created, std::string task, bool done = false) {
  TodoRow r;
  r.note_id = note;
  r.note_title = "Note " + std::to_string(note);
  r.note_created_ms = created;
  r.todo.task = std::move(task);
  r.todo.done = done;
  return r;
}

class AnswerTodoQuestion : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "UTC", 1); }
};

TEST_F(AnswerTodoQuestion, ThePeriodsToDosReplaceTheNotesAboveEverything) {
  // The to-do is removed, so it does not set the top.
  std::vector<ScoredPassage> cs{of_kind(Kind::note, 2.5), of_kind(Kind::todo, 9),
                                of_kind(Kind::note, 1)};
  std::vector<TodoRow> rows;
  // Nine notes, newest first as the store gives them; note 9 (the oldest) has only a done
  // to-do and note 1 has one of each.
  rows.push_back(row(1, 1741046400000, "Old done", true));
  rows.push_back(row(1, 1741046400000, "Open one"));
  for (int i = 2; i <= 8; ++i) rows.push_back(row(i, 1000 - i, "Task " + std::to_string(i)));
  rows.push_back(row(9, 1, "Ninth note's", true));
  answer_todo_question(cs, rows);

  ASSERT_EQ(cs.size(), 2u + 8u);
  EXPECT_EQ(cs[0].passage.kind, Kind::note);
  EXPECT_EQ(cs[1].passage.score, 1);
  const AskPassage& newest = cs[2].passage;
  EXPECT_EQ(newest.kind, Kind::todo);
  EXPECT_EQ(newest.score, 3.5);
  EXPECT_EQ(newest.source.id, 1);
  EXPECT_EQ(newest.title, "Note 1");
  EXPECT_EQ(newest.date, "Tue, Mar 4, 2025");
  ASSERT_EQ(newest.lines.size(), 2u);
  EXPECT_EQ(newest.lines[0].text, "Open one (not done yet)");
  EXPECT_EQ(newest.lines[1].text, "Old done (done)");
  for (std::size_t i = 3; i < cs.size(); ++i) {
    EXPECT_EQ(cs[i].passage.source.id, static_cast<std::int64_t>(i - 1));
    EXPECT_TRUE(cs[i].terms.empty());
    EXPECT_FALSE(cs[i].turn);
  }
}

TEST_F(AnswerTodoQuestion, NoToDosInThePeriodLeaveNone) {
  std::vector<ScoredPassage> cs{of_kind(Kind::todo, 0)};
  answer_todo_question(cs, {});
  EXPECT_TRUE(cs.empty());

  std::vector<ScoredPassage> only_rows;
  answer_todo_question(only_rows, {row(1, 5, "x")});
  ASSERT_EQ(only_rows.size(), 1u);
  EXPECT_EQ(only_rows[0].passage.score, 1.0);
}

}  // namespace
}  // namespace vesko::search
