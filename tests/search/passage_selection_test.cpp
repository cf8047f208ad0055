#include "search/passage_selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace vesko::search {
namespace {

using Strings = std::vector<std::string>;

Segment turn(std::string text, double start = 1) {
  Segment s;
  s.speaker = "Ana";
  s.text = std::move(text);
  s.start = start;
  s.end = start + 1;
  return s;
}

std::string words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? " w" : "w";
  return out;
}

Note note(std::int64_t id, std::vector<Segment> segments, std::int64_t created_ms = 0) {
  Note n;
  n.id = id;
  n.created_ms = created_ms;
  n.title = "Note " + std::to_string(id);
  n.segments = std::move(segments);
  return n;
}

// A passage of one note with lines of the given lengths.
ScoredPassage block(std::int64_t note_id, std::vector<std::size_t> line_chars, double score,
                    Kind kind = Kind::mine) {
  ScoredPassage c;
  c.passage.kind = kind;
  c.passage.source = PassageSource{
      kind == Kind::dictation ? PassageSource::Of::dictation : PassageSource::Of::note, note_id};
  for (auto n : line_chars) c.passage.lines.push_back(TranscriptSpan{{}, {}, std::string(n, 'x')});
  c.passage.score = score;
  return c;
}

// The turn candidates of the notes, scored by (note position, segment) -> score.
std::vector<ScoredPassage> turns_scored(const std::vector<Note>& notes,
                                        std::vector<std::pair<TurnPlace, double>> scores) {
  std::vector<ScoredPassage> out;
  for (std::size_t p = 0; p < notes.size(); ++p) {
    for (std::size_t j = 0; j < notes[p].segments.size(); ++j) {
      if (trim_white_space(notes[p].segments[j].text).empty()) continue;
      ScoredPassage c;
      c.turn = TurnPlace{p, j};
      c.passage.kind = Kind::note;
      c.passage.source = PassageSource{PassageSource::Of::note, notes[p].id};
      c.passage.title = notes[p].title;
      c.passage.created_ms = notes[p].created_ms;
      c.passage.lines = {TranscriptSpan{std::string("Ana"), 1, notes[p].segments[j].text}};
      for (const auto& [at, s] : scores)
        if (at == TurnPlace{p, j}) c.passage.score = s;
      out.push_back(std::move(c));
    }
  }
  return out;
}

Strings texts(const AskPassage& p) {
  Strings out;
  for (const auto& l : p.lines) out.push_back(l.text);
  return out;
}

std::vector<std::int64_t> sources(const std::vector<AskPassage>& ps) {
  std::vector<std::int64_t> out;
  for (const auto& p : ps) out.push_back(p.source.id);
  return out;
}

TEST(SelectPassages, TwentyAtMostNumberedInOrder) {
  std::vector<ScoredPassage> cs;
  for (int i = 0; i < 25; ++i) cs.push_back(block(i, {10}, 1.0 + i));
  cs.push_back(block(99, {10}, 0));  // never sent
  auto ps = select_passages(cs, {});
  ASSERT_EQ(ps.size(), 20u);
  EXPECT_EQ(ps.front().id, "p1");
  EXPECT_EQ(ps.front().source.id, 24);
  EXPECT_EQ(ps.back().id, "p20");
  EXPECT_EQ(ps.back().source.id, 5);

  EXPECT_TRUE(select_passages({block(1, {10}, 0)}, {}).empty());
}

TEST(SelectPassages, EightFromOneNoteAndEightDictations) {
  // Ten matches in one note, kept apart by blank turns, plus the note's to-dos on top.
  std::vector<Segment> segs;
  for (int i = 0; i < 30; ++i) segs.push_back(turn(i % 3 == 0 ? "match " + std::to_string(i) : ""));
  std::vector<Note> notes{note(1, segs)};
  std::vector<std::pair<TurnPlace, double>> scores;
  for (std::size_t j = 0; j < 30; j += 3)
    scores.push_back({TurnPlace{0, j}, 10.0 - double(j) / 10});
  auto cs = turns_scored(notes, scores);
  cs.push_back(block(1, {20}, 50, Kind::todo));
  cs.push_back(block(2, {20}, 1));
  for (int d = 0; d < 9; ++d) cs.push_back(block(100 + d, {20}, 20, Kind::dictation));

  auto ps = select_passages(cs, notes);
  std::vector<std::int64_t> expected{1};
  for (int d = 0; d < 8; ++d) expected.push_back(100 + d);
  for (int k = 0; k < 7; ++k) expected.push_back(1);
  expected.push_back(2);
  EXPECT_EQ(sources(ps), expected);
  EXPECT_EQ(texts(ps[9]), (Strings{"match 0"}));  // a window cut short by blank turns
}

TEST(SelectPassages, AWindowReachesToTheSubstantialTurnsAround) {
  std::vector<Segment> segs{turn("zero"),    turn("one"),           turn("two"),    turn("three"),
                            turn(words(8)),  turn("the match", 42), turn(words(3)), turn(words(10)),
                            turn(words(12)), turn("nine")};
  std::vector<Note> notes{note(1, segs)};
  auto ps = select_passages(turns_scored(notes, {{TurnPlace{0, 5}, 3.0}}), notes);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(texts(ps[0]), (Strings{words(8), "the match", words(3), words(10), words(12)}));
  EXPECT_EQ(ps[0].focus, 1u);
  EXPECT_EQ(ps[0].lines[1].at, std::optional<double>(42));
  EXPECT_EQ(ps[0].lines[1].speaker, std::optional<std::string>("Ana"));
}

TEST(SelectPassages, ATurnIsSentWithItsNotesTitleDateAndSpeakers) {
  setenv("TZ", "UTC", 1);
  std::vector<Segment> segs{turn("hello"), turn("the match"), turn("bye")};
  segs[2].speaker = "Ben";
  std::vector<Note> notes{note(1, segs, 1741046400000)};
  const auto cs = turns_scored(notes, {{TurnPlace{0, 1}, 2.0}});
  auto ps = select_passages(cs, notes);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].title, "Note 1");
  EXPECT_EQ(ps[0].date, "Tue, Mar 4, 2025");
  EXPECT_EQ(ps[0].speakers, (Strings{"Ana", "Ben"}));
  EXPECT_EQ(ps[0].created_ms, 1741046400000);
  EXPECT_EQ(ps[0].score, 2.0);
  EXPECT_EQ(ps[0].lines[2].speaker, std::optional<std::string>("Ben"));
  EXPECT_EQ(ps[0].lines[2].at, std::optional<double>(1));

  // A transcript without times gives lines without them.
  for (auto& s : notes[0].segments) s.start = s.end = 0;
  auto untimed = select_passages(cs, notes);
  ASSERT_EQ(untimed.size(), 1u);
  for (const auto& line : untimed[0].lines) EXPECT_FALSE(line.at) << line.text;

  // A turn of no note given is not sent.
  EXPECT_TRUE(select_passages(cs, {}).empty());
}

TEST(SelectPassages, WindowsStopAtBlankAndUsedTurns) {
  // Turn 2 wins and takes turns 0 to 4 (4 is followed by a blank turn); turn 3 is inside that
  // window and is not sent again; turn 6 starts after the blank and cannot reach back.
  std::vector<Segment> segs{turn("a"), turn("b"),  turn("c"), turn("d"),
                            turn("e"), turn("  "), turn("g"), turn("h")};
  std::vector<Note> notes{note(1, segs)};
  auto ps = select_passages(
      turns_scored(notes, {{TurnPlace{0, 2}, 5}, {TurnPlace{0, 3}, 4}, {TurnPlace{0, 6}, 1}}),
      notes);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(texts(ps[0]), (Strings{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(ps[0].focus, 2u);
  EXPECT_EQ(texts(ps[1]), (Strings{"g", "h"}));
  EXPECT_EQ(ps[1].focus, 0u);

  // A later window stops where an earlier one's turns begin.
  std::vector<Segment> run;
  for (int i = 0; i < 10; ++i) run.push_back(turn("t" + std::to_string(i)));
  std::vector<Note> one{note(2, run)};
  auto later =
      select_passages(turns_scored(one, {{TurnPlace{0, 7}, 5}, {TurnPlace{0, 1}, 3}}), one);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(texts(later[0]), (Strings{"t3", "t4", "t5", "t6", "t7", "t8", "t9"}));
  EXPECT_EQ(later[0].focus, 4u);
  EXPECT_EQ(texts(later[1]), (Strings{"t0", "t1", "t2"}));
  EXPECT_EQ(later[1].focus, 1u);
}

TEST(SelectPassages, LinesAndCharactersPerPassage) {
  // Nine short turns: the window has all nine, and the first eight are kept.
  std::vector<Segment> short_turns;
  for (int i = 0; i < 9; ++i) short_turns.push_back(turn("t" + std::to_string(i)));
  // Long turns without spaces: context lines are cut to 350, the match to 900.
  std::vector<Segment> long_turns;
  for (int i = 0; i < 9; ++i) long_turns.push_back(turn(std::string(1000, 'a' + i)));
  std::vector<Note> notes{note(1, short_turns), note(2, long_turns)};
  auto ps =
      select_passages(turns_scored(notes, {{TurnPlace{0, 4}, 2}, {TurnPlace{1, 4}, 1}}), notes);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(texts(ps[0]), (Strings{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
  EXPECT_EQ(ps[0].focus, 4u);
  // 4 x 351 + 901 = 2305 fits; each later line would pass 2,400 and goes.
  ASSERT_EQ(ps[1].lines.size(), 5u);
  EXPECT_EQ(ps[1].focus, 4u);
  EXPECT_EQ(ps[1].lines[4].text, std::string(900, 'e') + "…");
  EXPECT_EQ(ps[1].lines[0].text, std::string(350, 'a') + "…");

  // A to-do passage of eight lines of 401 characters keeps the first five.
  auto todo = select_passages({block(3, std::vector<std::size_t>(8, 401), 1, Kind::todo)}, {});
  ASSERT_EQ(todo.size(), 1u);
  EXPECT_EQ(todo[0].lines.size(), 5u);
  EXPECT_EQ(todo[0].focus, 0u);

  // Titles, speakers and texts are clipped.
  ScoredPassage big = block(4, {2000}, 1);
  big.passage.title = std::string(300, 'T');
  big.passage.lines[0].speaker = std::string(100, 'S');
  auto clipped = select_passages({big}, {});
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].title, std::string(190, 'T') + "…");
  EXPECT_EQ(clipped[0].lines[0].speaker, std::string(90, 'S') + "…");
  EXPECT_EQ(clipped[0].lines[0].text, std::string(1400, 'x') + "…");
}

TEST(SelectPassages, TheQuestionBudgetSkipsWhatNoLongerFits) {
  std::vector<ScoredPassage> cs;
  for (int i = 0; i < 10; ++i) cs.push_back(block(i, {1400, 900}, 100 - i));  // 23,000
  // A window of three long turns (1,102 characters) is refused and uses its turns up; its
  // last turn alone would have fitted.
  std::vector<Note> notes{note(
      50, {turn(std::string(400, 'a')), turn(std::string(400, 'b')), turn(std::string(400, 'c'))})};
  for (auto& c : turns_scored(notes, {{TurnPlace{0, 1}, 50}, {TurnPlace{0, 2}, 40}}))
    cs.push_back(std::move(c));
  cs.push_back(block(60, {1400, 900}, 30));  // too big
  cs.push_back(block(61, {1000}, 20));       // exactly reaches 24,000
  cs.push_back(block(62, {1}, 10));          // nothing more fits
  auto ps = select_passages(cs, notes);
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(i);
  expected.push_back(61);
  EXPECT_EQ(sources(ps), expected);
}

TEST(SelectPassages, EqualScoresNewestFirstThenCandidateOrder) {
  std::vector<ScoredPassage> cs{block(1, {5}, 2), block(2, {5}, 2), block(3, {5}, 2),
                                block(4, {5}, 3)};
  cs[0].passage.created_ms = 10;
  cs[1].passage.created_ms = 30;
  cs[2].passage.created_ms = 10;
  cs[3].passage.created_ms = 0;
  EXPECT_EQ(sources(select_passages(cs, {})), (std::vector<std::int64_t>{4, 2, 1, 3}));
}

}  // namespace
}  // namespace vesko::search
