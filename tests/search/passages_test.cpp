/*
 * Checks how notes and dictations become passage candidates, before any scoring or selection. A
 * sample meeting with blanks planted among its parts goes through build_passages, and the tests
 * read back the order, lines, times, speakers and stems of what comes out. Terms and titles are
 * ids and indexes into the Candidates that build_passages returns, so the helpers look them up in
 * the same object. The helpers for to-do lines and dictation chunks are also tested alone. The
 * last test scores candidates built with and without the question's words and demands equal
 * results.
 */
#include "search/passages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "common/segment.h"
#include "search/passage_scoring.h"

namespace vesko::search {
namespace {

using Strings = std::vector<std::string>;
using testing_support::seg;

Strings line_texts(const ScoredPassage& c) {
  Strings out;
  for (const auto& l : c.passage.lines) out.push_back(l.text);
  return out;
}

// The ids mean something only in the vocabulary of `built`, so pass ids taken from that same
// build.
Strings stems(const Candidates& built, const std::vector<TermId>& ids) {
  Strings out;
  for (auto id : ids) out.push_back(built.terms.stem(id));
  return out;
}

std::vector<Kind> kinds(const std::vector<ScoredPassage>& cs) {
  std::vector<Kind> out;
  for (const auto& c : cs) out.push_back(c.passage.kind);
  return out;
}

class PassagesTest : public ::testing::Test {
 protected:
  // 1741046400000 is midnight UTC on March 4, 2025; in a zone west of Greenwich the expected dates
  // would read March 3.
  void SetUp() override { setenv("TZ", "UTC", 1); }

  // Nearly every kind of content here has a blank entry beside the real ones, so a builder that
  // lets blanks through changes the counts and indexes the tests expect. Changing an entry shifts
  // the candidate positions in OneNoteGivesItsCandidatesInOrder.
  static Note meeting() {
    Note n;
    n.id = 7;
    n.created_ms = 1741046400000;
    n.title = "Budget review";
    n.segments = {seg("Ana", "Hello  there", 1, 2), seg("Ben", "  "),
                  seg("Ben", "The budgets grew", 5, 6), seg("Ana", "Right", 7, 8)};
    NoteSummary s;
    s.summary = "We talked money.";
    s.key_points = {"Costs rose", " ", "Hiring paused"};
    s.action_items = {ActionItem{"Send the deck", std::string("Ana"), std::nullopt}};
    SummarySection section{" Decisions ", {}};
    // Item 3 is blank, which leaves eleven of twelve. Each item's time equals its number, so a
    // line's time shows which item it came from.
    for (int i = 0; i < 12; ++i)
      section.items.push_back(
          SectionItem{i == 3 ? std::string(" ") : " item " + std::to_string(i), double(i)});
    // A section whose only item is empty must give no candidate, not a lone heading.
    s.sections = {section, SummarySection{"Empty", {SectionItem{"", 1.0}}}};
    n.summary = s;
    // The line feeds at the end must not add a third, empty passage.
    n.my_notes = "first\n\nsecond\n\n\n\n";
    n.bookmarks = {Bookmark{1, 3.5, "Key moment"}, Bookmark{2, 4, " "}};
    return n;
  }
};

TEST_F(PassagesTest, OneNoteGivesItsCandidatesInOrder) {
  // No question words are passed here, so every word gets a term and the stems can be compared in
  // full.
  const auto built = build_passages({Note{}, meeting()}, {});
  const auto& cs = built.items;
  // The empty note at position 0 gives nothing; the meeting is position 1.
  EXPECT_EQ(kinds(cs),
            (std::vector<Kind>{Kind::note, Kind::note, Kind::note, Kind::summary, Kind::summary,
                               Kind::summary, Kind::summary, Kind::summary, Kind::mine, Kind::mine,
                               Kind::bookmark, Kind::todo}));
  ASSERT_EQ(cs.size(), 12u);

  // Turns keep their index in the full list: the blank turn 1 is skipped but counted.
  EXPECT_EQ(cs[0].turn, (TurnPlace{1, 0}));
  EXPECT_EQ(cs[1].turn, (TurnPlace{1, 2}));
  EXPECT_EQ(cs[2].turn, (TurnPlace{1, 3}));
  for (std::size_t i = 3; i < cs.size(); ++i) EXPECT_FALSE(cs[i].turn) << i;

  // A turn is scored on its speaker and text; its lines are made only when it is picked.
  const AskPassage& first = cs[0].passage;
  EXPECT_EQ(first.source.of, PassageSource::Of::note);
  EXPECT_EQ(first.source.id, 7);
  EXPECT_EQ(first.created_ms, 1741046400000);
  EXPECT_TRUE(first.lines.empty());
  // The speaker's name comes first, so a question naming Ben can find his turns. Common words such
  // as "the" are kept, and "budgets" is stored as its stem.
  EXPECT_EQ(stems(built, cs[1].terms), (Strings{"ben", "the", "budget", "grew"}));

  // Every candidate of the note shares its title; the empty note adds none.
  ASSERT_EQ(built.titles.size(), 1u);
  EXPECT_EQ(stems(built, built.titles[0]), (Strings{"budget", "review"}));
  // The index points into built.titles, not into the notes: the meeting is note 1 but its title is
  // 0, because the empty note added none.
  for (const auto& c : cs) EXPECT_EQ(c.title, std::optional<std::size_t>(0));

  const AskPassage& summary = cs[3].passage;
  EXPECT_EQ(summary.source.id, 7);
  EXPECT_EQ(summary.title, "Budget review");
  EXPECT_EQ(summary.date, "Tue, Mar 4, 2025");
  // Four segments, two speakers: each name is listed once.
  EXPECT_EQ(summary.speakers, (Strings{"Ana", "Ben"}));
  // Score and id are still unset at this stage: score_candidates gives the score and
  // select_passages numbers what it picks.
  EXPECT_EQ(summary.score, 0);
  EXPECT_TRUE(summary.id.empty());
  EXPECT_EQ(line_texts(cs[3]), (Strings{"We talked money."}));
  EXPECT_EQ(line_texts(cs[4]), (Strings{"Costs rose"}));
  EXPECT_EQ(line_texts(cs[5]), (Strings{"Hiring paused"}));
  // Eleven items that say something: eight and three, the heading in the line, not the terms.
  ASSERT_EQ(cs[6].passage.lines.size(), 8u);
  // Both the heading " Decisions " and the item " item 0" are trimmed before they are joined.
  EXPECT_EQ(cs[6].passage.lines[0].text, "Decisions: item 0");
  // The blank item 3 takes no place among the eight lines, so the fourth line is item 4, and its
  // time is 4 too.
  EXPECT_EQ(cs[6].passage.lines[3].text, "Decisions: item 4");
  EXPECT_EQ(cs[6].passage.lines[3].at, std::optional<double>(4));
  // The first chunk holds items 0, 1, 2 and 4 to 8, which leaves 9, 10 and 11.
  EXPECT_EQ(line_texts(cs[7]),
            (Strings{"Decisions: item 9", "Decisions: item 10", "Decisions: item 11"}));
  // Repeated stems stay repeated, since the score depends on how often a term occurs in the
  // candidate.
  EXPECT_EQ(stems(built, cs[7].terms), (Strings{"item", "9", "item", "10", "item", "11"}));

  EXPECT_EQ(line_texts(cs[8]), (Strings{"first"}));
  EXPECT_EQ(line_texts(cs[9]), (Strings{"second"}));
  ASSERT_EQ(cs[10].passage.lines.size(), 1u);
  EXPECT_EQ(cs[10].passage.lines[0].at, std::optional<double>(3.5));
  EXPECT_EQ(line_texts(cs[11]), (Strings{"Send the deck (for Ana, not done yet)"}));
  // The added details are scored as well, so the owner's name can match a question.
  EXPECT_EQ(stems(built, cs[11].terms),
            (Strings{"send", "the", "deck", "for", "ana", "not", "done", "yet"}));
}

TEST_F(PassagesTest, AnUntimedTranscriptGivesNoTimesButBookmarksKeepTheirs) {
  Note n = meeting();
  // Every start and end at zero is what marks a transcript as untimed. The section items still
  // carry times of their own, and those must disappear from the lines too.
  for (auto& s : n.segments) s.start = s.end = 0;
  for (const auto& c : build_passages({n}, {}).items) {
    for (const auto& line : c.passage.lines) {
      if (c.passage.kind == Kind::bookmark)
        EXPECT_TRUE(line.at);
      else
        EXPECT_FALSE(line.at) << line.text;
    }
  }
  EXPECT_FALSE(has_times(n));
  // A note without segments counts as timed; only segments that are all at zero make has_times
  // false.
  EXPECT_TRUE(has_times(Note{}));
}

TEST_F(PassagesTest, ABlankSummaryTextHidesTheWholeSummary) {
  Note n = meeting();
  // The key points and sections still have text, but none of them may appear without the main
  // summary.
  n.summary->summary = " \n";
  for (const auto& c : build_passages({n}, {}).items) EXPECT_NE(c.passage.kind, Kind::summary);
}

TEST_F(PassagesTest, MyNotesSplitOnlyAtTwoLineFeeds) {
  Note n;
  // A carriage return stands between the two line feeds, so they are not adjacent and the text
  // stays one passage, its white space folded to a single space.
  n.my_notes = "one\r\n\r\ntwo";
  const auto cs = build_passages({n}, {}).items;
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(line_texts(cs[0]), (Strings{"one two"}));
}

TEST_F(PassagesTest, EightBookmarksAndEightToDosAtMost) {
  Note n;
  // Bookmark 2 has no label and is dropped before the limit of eight applies: the lines are marks
  // 0, 1 and 3 to 8.
  for (std::uint32_t i = 0; i < 12; ++i)
    n.bookmarks.push_back(Bookmark{i + 1, double(i), i == 2 ? "" : "mark " + std::to_string(i)});
  for (int i = 0; i < 10; ++i)
    n.todos.push_back(
        TodoItem{Source::mine, std::to_string(i), "task " + std::to_string(i), {}, {}, i == 0, {}});
  const auto cs = build_passages({n}, {}).items;
  ASSERT_EQ(cs.size(), 2u);
  ASSERT_EQ(cs[0].passage.lines.size(), 8u);
  EXPECT_EQ(cs[0].passage.lines[2].text, "mark 3");
  EXPECT_EQ(cs[0].passage.lines[7].text, "mark 8");
  ASSERT_EQ(cs[1].passage.lines.size(), 8u);
  EXPECT_EQ(cs[1].passage.lines[0].text, "task 0 (done)");
}

TEST(TodoPassageLine, DetailsInOrder) {
  struct Case {
    std::optional<std::string> owner, due;
    bool done;
    std::string line;
  };
  const Case cases[] = {
      {"Ana", {}, false, "Send (for Ana, not done yet)"},
      {{}, "Friday", true, "Send (due Friday, done)"},
      {"Ana", "Friday", false, "Send (for Ana, due Friday, not done yet)"},
      {{}, {}, false, "Send (not done yet)"},
  };
  for (const auto& c : cases) EXPECT_EQ(todo_passage_line("Send", c.owner, c.due, c.done), c.line);
  const std::string long_task(500, 'x');
  // The limit covers the finished line, so a task this long pushes its "(not done yet)" out as
  // well.
  EXPECT_EQ(todo_passage_line(long_task, {}, {}, false), std::string(400, 'x') + "…");
}

TEST(DictationChunks, SentencesGatheredUpTo1400Characters) {
  // Twenty sentences of exactly 100 characters: fourteen fit in one chunk.
  std::string sentence = std::string(98, 'a') + ". ";
  std::string text;
  for (int i = 0; i < 20; ++i) text += sentence;
  auto chunks = dictation_chunks(text);
  ASSERT_EQ(chunks.size(), 2u);
  // The space after each full stop starts the next piece.
  EXPECT_EQ(count_code_points(chunks[0]), 1399u);
  EXPECT_EQ(chunks[0].back(), '.');
  // Chunks are cut, not trimmed: joined again they give the text back, with its last space.
  EXPECT_EQ(chunks[0] + chunks[1], text);

  struct Case {
    std::string text;
    Strings chunks;
  };
  // Line feeds inside a chunk are kept, a text without end marks is one piece, and white space
  // alone gives no chunk.
  const Case cases[] = {
      {"Hi! Are you there?\nYes", {"Hi! Are you there?\nYes"}},
      {"no marks at all", {"no marks at all"}},
      {"  \n \n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dictation_chunks(c.text), c.chunks) << c.text;

  // One sentence longer than a chunk stands alone; characters, not bytes, are counted.
  const std::string wide = std::string(10, 'b') + ". " + [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "é";
    return s;
  }();
  auto split = dictation_chunks(wide);
  ASSERT_EQ(split.size(), 1u);
  // The middle sentence has 1502 characters with its leading space and full stop. It cannot join
  // "short.", is not cut itself, and leaves no room for " tail".
  const std::string huge = "short. " + std::string(1500, 'c') + ". tail";
  EXPECT_EQ(dictation_chunks(huge),
            (Strings{"short.", " " + std::string(1500, 'c') + ".", " tail"}));
}

TEST_F(PassagesTest, DictationsComeAfterTheNotesChunkByChunk) {
  HistoryEntry e;
  e.id = 42;
  e.created_ms = 1741046400000;
  e.app = "Editor";
  // The first sentence has 1391 characters and the second adds 17 with its space: 1408 passes
  // 1400, so there are two chunks.
  e.text = std::string(1390, 'a') + ". Second sentence.";
  Note n;
  n.id = 1;
  n.segments = {seg("Ana", "hi", 1, 1)};
  const auto built = build_passages({n}, {e});
  const auto& cs = built.items;
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].passage.kind, Kind::note);
  for (std::size_t i = 1; i < 3; ++i) {
    const AskPassage& p = cs[i].passage;
    EXPECT_EQ(p.kind, Kind::dictation);
    EXPECT_EQ(p.source.of, PassageSource::Of::dictation);
    EXPECT_EQ(p.source.id, 42);
    EXPECT_EQ(p.app, std::optional<std::string>("Editor"));
    EXPECT_EQ(p.date, "Tue, Mar 4, 2025");
    EXPECT_TRUE(p.title.empty());
    EXPECT_TRUE(p.speakers.empty());
    // Without a title index, a dictation cannot get the score that a matching title adds.
    EXPECT_FALSE(cs[i].title);
    EXPECT_FALSE(cs[i].turn);
  }
  // The space that opens the second chunk is trimmed once the chunk becomes a line.
  EXPECT_EQ(line_texts(cs[2]), (Strings{"Second sentence."}));
  EXPECT_EQ(stems(built, cs[2].terms), (Strings{"second", "sentence"}));
}


// Only the words that can match the question get a term, the others counting in the length
// alone: every score must come out the same as with every word kept, for exact stems, words
// in capitals, close spellings, letters beyond ASCII and a title that counts.
TEST_F(PassagesTest, WordsThatCanNotMatchLeaveEveryScoreAsItWas) {
  Note a = meeting();
  a.segments.push_back(seg("Zoë", "BUDGETING for the Öffnung, recieved and Receive", 9, 10));
  a.segments.push_back(seg(std::nullopt, "nothing here at all, only filler words", 11, 12));
  a.segments.push_back(seg("Ana", "öffnungen and budget review", 13, 14));
  Note b = meeting();
  b.id = 8;
  b.title = "Quarterly öffnung";
  HistoryEntry e;
  e.id = 3;
  e.text = "Receiving the budget. Then lunch! Review?";
  const std::vector<Strings> questions = {
      {"budget"},           {"budgets", "review"},   {"receive"}, {"recieve", "deck"},
      {"öffnung", "quarterly"}, {"zoë"},             {"hello", "lunch", "money"}, {"xylophone"},
  };
  for (const auto& words : questions) {
    Candidates all = build_passages({a, b}, {e});
    Candidates kept = build_passages({a, b}, {e}, words);
    score_candidates(all, words);
    score_candidates(kept, words);
    ASSERT_EQ(all.items.size(), kept.items.size());
    bool scored = false;
    for (std::size_t i = 0; i < all.items.size(); ++i) {
      // Compared exactly, not within a tolerance: leaving words out must not change the arithmetic
      // at all.
      EXPECT_EQ(all.items[i].passage.score, kept.items[i].passage.score)
          << words[0] << ", candidate " << i;
      // Terms and other words together are the candidate's length, which the score is normalised
      // by; a word lost here would raise the score.
      EXPECT_EQ(all.items[i].terms.size(),
                kept.items[i].terms.size() + kept.items[i].other_words);
      scored = scored || all.items[i].passage.score > 0;
    }
    // Two lists of zeros would also be equal, so every question but the one that matches nothing
    // must score some candidate.
    EXPECT_EQ(scored, words[0] != "xylophone") << words[0];
    EXPECT_LT(kept.terms.size(), all.terms.size()) << words[0];
  }
}

}  // namespace
}  // namespace vesko::search
