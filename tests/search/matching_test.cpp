#include "search/matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/segment.h"
#include "records/summary.h"
#include "store/words.h"

namespace vesko::search {
namespace {

using Mode = QueryTerms::Mode;
using testing_support::seg;

QueryTerms stems(std::vector<std::string> list) {
  return QueryTerms{Mode::stems, std::move(list)};
}
QueryTerms words(std::vector<std::string> list) {
  return QueryTerms{Mode::words, std::move(list)};
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CountMatches, StemsAreWholeWordsAndWordsArePiecesOfText) {
  struct Case {
    QueryTerms terms;
    std::string text;
    std::uint64_t count;
  };
  const Case cases[] = {
      {stems({"budget", "plan"}), "Budgeting plans, for Q3.", 2},
      {stems({"plan"}), "planning", 0},                // "planning" stems to itself, not to "plan"
      {stems({"budget", "budget"}), "the budget", 2},  // two question words, one stem
      {stems({"q3"}), "Q3-review", 1},
      {stems({}), "anything", 0},
      {words({"plan"}), "Planning the plan", 1},  // once however often it occurs
      {words({"plan", "ann"}), "PLANNING with Anna", 2},
      {words({"été"}), "L'ÉTÉ dernier", 1},
      {words({"a b"}), "a  b", 0},
      {words({"missing"}), "", 0},
      {words({"get"}), "bud GE", 0},    // the term runs past the end of the text
      {words({"gege"}), "gegGEGE", 1},  // a near start just before the real one
      {words({"k"}), "\u212A", 1},      // the Kelvin sign lower-cases to an ASCII k
      {words({"ki"}), "\u212AI", 1},
      {words({"é"}), "CAFE", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_matches(c.terms, c.text), c.count) << c.text;
}

TEST(RankByScore, HighFirstStableAndAtLeastTheMinimum) {
  const std::vector<std::uint64_t> scores{1, 3, 0, 3, 2, 1};
  EXPECT_EQ(store::rank_by_score(scores, 1), (std::vector<std::size_t>{1, 3, 4, 0, 5}));
  EXPECT_EQ(store::rank_by_score(scores, 2), (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(store::rank_by_score(scores, 0).size(), 6u);
  EXPECT_TRUE(store::rank_by_score({}, 1).empty());
}

Note full_note() {
  Note n;
  n.title = "Budget Review";
  n.tags = {"finance", "q3"};
  n.my_notes = "Ask ANNA";
  NoteSummary s;
  s.style = "general-style";
  s.title = "Summary-title";
  s.summary = "The summary";
  s.key_points = {"Point one"};
  s.action_items = {ActionItem{"action-task", std::string("owner-x"), std::nullopt}};
  s.suggested_tags = {"suggested"};
  s.sections = {
      SummarySection{"Heading-h", {SectionItem{"Item A", 3.0}, SectionItem{"Item B", {}}}}};
  n.summary = s;
  n.bookmarks = {Bookmark{1, 4.0, "Mark"}};
  n.segments = {seg(std::string("Ana"), "Hello"), seg(std::nullopt, "No speaker")};
  return n;
}

TEST(NoteTextFields, TheSearchedPartsLowerCasedOnePerLine) {
  EXPECT_EQ(note_text_fields(full_note()),
            "budget review\nfinance q3\nask anna\nthe summary\npoint one\nitem a\nitem b\nmark\n"
            "ana hello\n no speaker");

  Note bare;
  EXPECT_EQ(note_text_fields(bare), "\n\n");
}

TEST(QuoteAroundMatch, AWindowOf220StartingBeforeTheMatch) {
  // 100 characters, the match, and more text up to 500 characters.
  const std::string text = repeat("x", 99) + " target " + repeat("y", 392);
  const std::string quote = quote_around_match(text, words({"target"}));
  EXPECT_EQ(quote, "…" + repeat("x", 99).substr(27) + " target " + repeat("y", 140) + "…");

  // Within the first 73 characters: from the start, no leading mark.
  EXPECT_EQ(quote_around_match("alpha target beta", words({"target"})), "alpha target beta");
  EXPECT_EQ(quote_around_match(repeat("z", 300), words({"nothing"})), repeat("z", 220) + "…");
  EXPECT_EQ(quote_around_match(repeat("z", 220), words({})), repeat("z", 220));
}

TEST(QuoteAroundMatch, AnchorsCountCharactersAfterCollapsingWhiteSpace) {
  // 80 two-byte characters before the match: the window starts at character 7, not at byte 7.
  const std::string text = repeat("é", 79) + " Target";
  EXPECT_EQ(quote_around_match(text, words({"target"})), "…" + repeat("é", 72) + " Target");
  // Runs of white space count as one space.
  const std::string spaced = repeat("a ", 40) + "\n\n\t   hit";
  EXPECT_EQ(quote_around_match(spaced, words({"hit"})), "…" + repeat("a ", 40).substr(7) + "hit");
  // Stems anchor at the start of the word whose stem matches; words anywhere inside a word.
  const std::string long_lead = repeat("w ", 50);
  EXPECT_EQ(quote_around_match(long_lead + "replanning plans", stems({"plan"})),
            "…" + (long_lead + "replanning ").substr(100 + 11 - 73) + "plans");
  EXPECT_EQ(quote_around_match(long_lead + "replanning plans", words({"plan"})),
            "…" + long_lead.substr(100 - 73 + 2) + "replanning plans");
  // The earliest of several terms wins, whatever their order in the list.
  EXPECT_EQ(quote_around_match(long_lead + "beta alpha", words({"alpha", "beta"})),
            "…" + long_lead.substr(100 - 73) + "beta alpha");
}

TEST(BestNoteHit, TheBestTurnThenOtherTextsThenAnythingSaid) {
  Note n = full_note();
  n.segments = {seg(std::string("Ana"), "budget"), seg(std::string("Ben"), "plan budget", 7.5),
                seg(std::string("Cy"), "budget plan", 9.0)};
  auto hit = best_note_hit(n, stems({"budget", "plan"}));
  EXPECT_EQ(hit.speaker, std::optional<std::string>("Ben"));  // the earliest of the best
  EXPECT_EQ(hit.start, std::optional<double>(7.5));
  EXPECT_EQ(hit.text, "plan budget");

  struct Case {
    const char* what;
    QueryTerms terms;
    std::string text;
  };
  n.segments = {seg(std::string("Ana"), "  "), seg(std::string("Ben"), "Later turn", 2.0)};
  const Case cases[] = {
      {"the summary", words({"summary"}), "The summary"},
      {"a key point", words({"point"}), "Point one"},
      {"a section item", stems({"b"}), "Item B"},
      {"my notes", words({"anna"}), "Ask ANNA"},
      {"a bookmark", words({"mark"}), "Mark"},
      // Found by the title or the tags only: the first text that says something.
      {"title only", words({"review"}), "The summary"},
      {"no terms", words({}), "The summary"},
  };
  for (const auto& c : cases) {
    auto h = best_note_hit(n, c.terms);
    EXPECT_EQ(h.text, c.text) << c.what;
    EXPECT_FALSE(h.speaker) << c.what;
    EXPECT_FALSE(h.start) << c.what;
  }

  Note only_turns;
  only_turns.title = "Budget";
  only_turns.my_notes = " \n ";
  only_turns.segments = {seg(std::string("Ana"), ""), seg(std::string("Ben"), " Said  this ", 3)};
  auto fallback = best_note_hit(only_turns, words({"budget"}));
  EXPECT_EQ(fallback.text, "Said this");
  EXPECT_FALSE(fallback.speaker);
  EXPECT_FALSE(fallback.start);

  auto empty = best_note_hit(Note{}, words({"x"}));
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.speaker);
  EXPECT_FALSE(empty.start);
}

TEST(DistinctSpeakers, OnceEachInOrderOfFirstAppearance) {
  std::vector<Segment> segments{seg(std::string("Ben"), "a"), seg(std::nullopt, "b"),
                                seg(std::string("Ana"), "c"), seg(std::string("Ben"), "d")};
  EXPECT_EQ(distinct_speakers(segments), (std::vector<std::string>{"Ben", "Ana"}));
}

}  // namespace
}  // namespace vesko::search
