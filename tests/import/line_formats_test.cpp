/*
 * Checks the reader that turns plain text with speaker names, times or both into segments, and
 * that gives nothing when the lines don't form a transcript. Each test passes a whole text to
 * read_line_transcript, makes sure there is a result, then compares turns as speaker, start, end
 * and text, or looks at the kind, title and date. Where times exist, a turn lasts until the next
 * one starts; with speakers alone, starts and ends are 0.
 */
#include "import/line_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace vesko::import {
namespace {

using testing::Turn;

std::vector<Turn> turns(const LineTranscript& t) {
  return testing::turns(t.segments);
}

class LineFormatsTest : public ::testing::Test {
 protected:
  // Dates in a header carry no time zone, so the zone is fixed for them to match the expected
  // milliseconds.
  void SetUp() override { testing::use_berlin_time(); }
};

TEST_F(LineFormatsTest, NameThenTime) {
  // The last turn has no successor to end it, so its length follows from its text: the single word
  // "Bye." gets one second, 15 to 16.
  auto t = read_line_transcript(
      "Alice Smith 00:00:05\nHello there.\nBob Jones 00:00:10\nHi.\nAlice Smith 00:00:15\nBye.\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, "Transcript with times");
  EXPECT_EQ(turns(*t), (std::vector<Turn>{{"Alice Smith", 5, 10, "Hello there."},
                                          {"Bob Jones", 10, 15, "Hi."},
                                          {"Alice Smith", 15, 16, "Bye."}}));
}

// One transcript per row, each written in that row's layout; the first speaker repeats.
TEST_F(LineFormatsTest, EveryLayoutIsRecognised) {
  struct Case {
    std::string text;
    std::string kind;
  };
  // The rows vary brackets, dashes, colons, wide Unicode spaces and "(10 sec)" as a time. Alice
  // Smith speaks twice in each row because two matches without a repeated speaker are refused, as
  // the next test shows.
  const Case cases[] = {
      {"Alice Smith - (0:05):\nHello.\nBob\u3000[0:10]\nHi.\nAlice Smith\u2003 0:15\nBye.\n",
       "Transcript with times"},
      {"[Alice Smith] 00:05\nHello.\n[Bob] (10 sec)\nHi.\n[Alice Smith] 0:15\nBye.\n",
       "Transcript with times"},
      {"Alice Smith (00:05): Hello.\nBob [0:10] - Hi.\nAlice Smith (0:15) Bye.\n",
       "Transcript with times"},
      {"00:05 - Alice Smith\nHello.\n[0:10] \u2013 Bob\nHi.\n(0:15) \u2014 Alice Smith\nBye.\n",
       "Transcript with times"},
      {"[00:05] Alice Smith: Hello.\n0:10 Bob: Hi.\n(0:15) Alice Smith: Bye.\n",
       "Transcript with times"},
      {"Alice Smith\n00:05\nHello.\nBob\n0:10\nHi.\nAlice Smith\n0:15\nBye.\n",
       "Transcript with times"},
      {"00:05\nAlice Smith\nHello.\n0:10\nBob: Hi.\n0:15\nAlice Smith\nBye.\n",
       "Transcript with times"},
      {"Alice Smith: Hello.\nBob: Hi.\nAlice Smith: Bye.\n", "Transcript with speakers"},
  };
  for (const auto& c : cases) {
    auto t = read_line_transcript(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->kind, c.kind) << c.text;
    std::vector<std::string> texts;
    for (const auto& s : t->segments) texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello.", "Hi.", "Bye."})) << c.text;
    EXPECT_EQ(t->segments[1].speaker, "Bob") << c.text;
  }
}

TEST_F(LineFormatsTest, WhatIsNotAccepted) {
  const std::string cases[] = {
      // Two matches without a repeated speaker.
      "Alice Smith 00:00:05\nHello there.\nBob Jones 00:00:10\nHi.\n",
      // Four of ten lines by two speakers: not half of the lines.
      "Alice: one\nBob: two\nAlice: three\nCarol: four\nw\nx\ny\nz\nv\nu\n",
      // Markdown lists and headings never make row 8.
      "* Alice: point one\n- Bob: point two\n* Alice: point three\n# Bob: x\n",
      // A blank line between a name and its time breaks the match.
      "Alice\n\n00:05\nHello.\nBob\n\n0:10\nHi.\nAlice\n\n0:15\n",
      "Just prose.\nMore prose.\n",
  };
  for (const auto& text : cases) EXPECT_FALSE(read_line_transcript(text)) << text;

  // Six of the ten lines name a speaker here, against four of ten in the refused text above, so
  // this one passes.
  auto six = read_line_transcript(
      "Alice: one\nBob: two\nAlice: three\nCarol: four\nAlice: five\nBob: six\nw\nx\ny\nz\n");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->kind, "Transcript with speakers");
}

TEST_F(LineFormatsTest, SpeakerTurnsHaveNoTimes) {
  // A line without a speaker joins the turn before it with a space, and the blank line adds
  // nothing to the text.
  auto t =
      read_line_transcript("Alice: Hello everyone.\nthis continues\n\nBob: Hi.\nAlice: Bye.\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(turns(*t), (std::vector<Turn>{{"Alice", 0, 0, "Hello everyone. this continues"},
                                          {"Bob", 0, 0, "Hi."},
                                          {"Alice", 0, 0, "Bye."}}));
}

TEST_F(LineFormatsTest, ClockTimesCountFromTheFirstTurnAndNeverGoBack) {
  // 10:30:00 becomes 0 and 10:30:20 becomes 20. 10:20:00 lies before the turn ahead of it, so it
  // is held at 20, which leaves "Reply." with no length. 10:31:00 becomes 60, and the ten words of
  // the last turn give it 4 seconds.
  auto t = read_line_transcript(
      "10:30:00 - Alice\nStart.\n10:30:20 - Bob\nReply.\n10:20:00 - Alice\nEarlier?\n"
      "10:31:00 - Bob\nOne two three four five six seven eight nine ten.\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(turns(*t), (std::vector<Turn>{{"Alice", 0, 20, "Start."},
                                          {"Bob", 20, 20, "Reply."},
                                          {"Alice", 20, 60, "Earlier?"},
                                          {"Bob", 60, 64,
                                           "One two three four five six seven "
                                           "eight nine ten."}}));
}

TEST_F(LineFormatsTest, HeaderTitleDateAndText) {
  // The first turn starts at 5 seconds, which leaves room for a header segment from 0 to 5.
  const std::string turns_text = "[00:05] Alice: Hello.\n[00:10] Bob: Hi.\n[00:15] Alice: Bye.\n";
  struct Case {
    std::string header;
    std::optional<std::string> title;
    std::optional<std::int64_t> date;
    std::optional<std::string> header_text;
  };
  // A heading gives the title and a date gives date_ms, both without leaving text behind. What
  // remains is kept as header text with runs of spaces reduced to one. A plain line of 151
  // characters is kept as text, not taken as a title.
  const Case cases[] = {
      {"# Weekly sync\n", "Weekly sync", std::nullopt, std::nullopt},
      {"Date: January 5, 2024\n", std::nullopt, testing::winter_ms(2024, 1, 5), std::nullopt},
      {"Attendees: Alice, Bob\n", std::nullopt, std::nullopt, "Attendees: Alice, Bob"},
      {"## Planning\nJanuary 5, 2024 10:00 AM\nAttendees:   Alice,  Bob\n", "Planning",
       testing::winter_ms(2024, 1, 5, 10, 0), "Attendees: Alice, Bob"},
      {"Standup 2024-01-05\n", std::nullopt, testing::winter_ms(2024, 1, 5), std::nullopt},
      {std::string(151, 'T') + "\n", std::nullopt, std::nullopt, std::string(151, 'T')},
  };
  for (const auto& c : cases) {
    // The added line break puts a blank line between the header and the first turn.
    auto t = read_line_transcript(c.header + "\n" + turns_text);
    ASSERT_TRUE(t) << c.header;
    EXPECT_EQ(t->title, c.title) << c.header;
    EXPECT_EQ(t->date_ms, c.date) << c.header;
    const Segment& first = t->segments.front();
    if (c.header_text) {
      // Header text becomes a segment of its own without a speaker, so the three turns make four
      // segments.
      EXPECT_EQ(first.text, *c.header_text) << c.header;
      EXPECT_EQ(first.speaker, std::nullopt);
      EXPECT_EQ(first.start, 0);
      EXPECT_EQ(first.end, 5);  // it lasts until the first turn
      EXPECT_EQ(t->segments.size(), 4u);
    } else {
      EXPECT_EQ(first.speaker, "Alice") << c.header;
    }
  }
}

TEST_F(LineFormatsTest, EmptyTurnsAreDropped) {
  // Alice's turns at 5 and 15 have no words and are dropped before ends are worked out: Bob's
  // first turn lasts until his next one at 20, not until the dropped one at 15.
  auto t = read_line_transcript("Alice 0:05\nBob 0:10\nHi.\nAlice 0:15\n\nBob 0:20\nBye.\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(turns(*t), (std::vector<Turn>{{"Bob", 10, 20, "Hi."}, {"Bob", 20, 21, "Bye."}}));
  // Alice repeats here, yet with no words in any turn there is no transcript at all.
  EXPECT_FALSE(read_line_transcript("Alice 0:05\nBob 0:10\nAlice 0:15\n"));
}

}  // namespace
}  // namespace vesko::import
