#include "search/passage_scoring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include <string>
#include <vector>

namespace vesko::search {
namespace {

using Strings = std::vector<std::string>;

ScoredPassage cand(Strings terms, Strings title_terms = {}, Kind kind = Kind::note) {
  ScoredPassage c;
  c.passage.kind = kind;
  c.terms = std::move(terms);
  c.title_terms = std::move(title_terms);
  return c;
}

ScoredPassage turn_at(std::size_t note, std::size_t segment, double score) {
  ScoredPassage c;
  c.turn = TurnPlace{note, segment};
  c.passage.score = score;
  return c;
}

TEST(TermWeights, ExactStemsElseCloseSpellingsWithTheSameFirstLetter) {
  const std::vector<ScoredPassage> cs{cand({"budget", "receive", "deceive"}),
                                      cand({"meet"}, {"xray"})};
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
  const std::vector<TermWeights> weights{{{"budget", 1.0}}, {{"review", 0.7}}, {}};
  struct Case {
    Strings title;
    bool counts;
  };
  const Case cases[] = {
      {{"budget"}, true},
      {{"budget", "plan"}, false},
      {{"budget", "review"}, true},
      {{"budget", "review", "plan"}, true},
      {{"plan"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(title_counts(c.title, weights), c.counts) << ::testing::PrintToString(c.title);
}

TEST(ScoreCandidates, Bm25WithTheShorterLengthNormalisation) {
  std::vector<ScoredPassage> cs{cand({"budget", "plan"}), cand({"lunch"})};
  score_candidates(cs, {"budget"});
  // idf = ln(1.5 / 1.5 + 1); dl 2 against an average of 1.5; k1 1.2, b 0.4.
  EXPECT_NEAR(cs[0].passage.score, 0.6461541513694405, 1e-12);
  EXPECT_EQ(cs[1].passage.score, 0);

  // A close variant counts 0.7; an empty candidate scores nothing.
  std::vector<ScoredPassage> typo{cand({"receive"}), cand({})};
  score_candidates(typo, {"recieve"});
  const double idf = std::log(1.5 / 1.5 + 1);
  EXPECT_NEAR(typo[0].passage.score, idf * 0.7 * 2.2 / (0.7 + 1.2 * (0.6 + 0.4 * 1 / 1.0)), 1e-12);
  EXPECT_EQ(typo[1].passage.score, 0);

  std::vector<ScoredPassage> none;
  score_candidates(none, {"budget"});
  EXPECT_TRUE(none.empty());
}

TEST(ScoreCandidates, AMatchingTitleLengthensCountsAndAddsOne) {
  auto note_cands = [] {
    return std::vector<ScoredPassage>{cand({"figure", "rose"}, {"budget", "review"}),
                                      cand({"lunch"}, {"budget", "review"}),
                                      cand({"budget"}, {"standup"})};
  };
  auto cs = note_cands();
  score_candidates(cs, {"budget", "review", "figures"});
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
  auto half = note_cands();
  score_candidates(half, {"budget", "figures"});
  EXPECT_EQ(half[1].passage.score, 0);
  EXPECT_LT(half[0].passage.score, 1.0);
}

TEST(BoostNeighbours, ReadsTheUnboostedScoresWithinOneNote) {
  std::vector<ScoredPassage> cs{turn_at(0, 0, 2), turn_at(1, 0, 10), turn_at(0, 2, 0),
                                cand({}),         turn_at(0, 5, 4),  turn_at(2, 3, 3)};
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
  std::vector<ScoredPassage> cs{cand({"a"}), cand({"b"}, {}, Kind::todo), cand({"c"})};
  cs[0].passage.score = 2.5;
  cs[1].passage.score = 9;  // removed, so it does not set the top
  cs[2].passage.score = 1;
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
  std::vector<ScoredPassage> cs{cand({"b"}, {}, Kind::todo)};
  answer_todo_question(cs, {});
  EXPECT_TRUE(cs.empty());

  std::vector<ScoredPassage> only_rows;
  answer_todo_question(only_rows, {row(1, 5, "x")});
  ASSERT_EQ(only_rows.size(), 1u);
  EXPECT_EQ(only_rows[0].passage.score, 1.0);
}

}  // namespace
}  // namespace vesko::search
