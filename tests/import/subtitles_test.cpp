/*
 * Checks how subtitle text and plain written notes become a TranscriptFile, whose body holds
 * either timed Segments or the text of MyNotes. Subtitle text goes through read_subtitles, which
 * finds the timing lines, takes markup and speaker names out of the cues and joins neighbouring
 * cues into turns. Text without a cue ends up as written notes, the same form read_written_notes
 * gives. Dates are found in the text or, for subtitles, in the file name, and are read as local
 * time, so the fixtures set the time zone before each test.
 */
#include "import/subtitles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/written_notes.h"
#include "support/fixtures.h"

namespace vesko::import {
namespace {

using testing::Turn;

// Works for timed transcripts only: on a body that holds MyNotes, std::get throws and the test
// fails there.
std::vector<Turn> turns(const TranscriptFile& f) {
  return testing::turns(std::get<Segments>(f.body).segments);
}

// The blank line at the end is what separates one cue from the next. Tests about cues that lack it
// write their text out by hand.
std::string cue(const std::string& timing, const std::string& text) {
  return timing + "\n" + text + "\n\n";
}

class SubtitlesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_berlin_time(); }
  // The default name has no date in it, so a date in the result must come from the body unless a
  // test passes another name.
  static TranscriptFile vtt(const std::string& body, const std::string& name = "x.vtt") {
    return read_subtitles("WEBVTT\n\n" + body, "WebVTT subtitles", name);
  }
};

TEST_F(SubtitlesTest, CloseCuesJoinIntoTurns) {
  // The gap from 2.5 to 3 seconds is short enough to join the cues, the one from 4 to 9 is not. A
  // joined turn runs from the first start to the last end, here 1 to 4, and the cue numbers don't
  // get into the text.
  TranscriptFile f = read_subtitles(
      "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nthere\n\n"
      "3\n00:00:09,000 --> 00:00:10,000\nagain\n",
      "SRT subtitles", "x.srt");
  EXPECT_EQ(f.kind, "SRT subtitles");
  EXPECT_EQ(f.title, std::nullopt);
  EXPECT_EQ(turns(f), (std::vector<Turn>{{std::nullopt, 1, 4, "Hello there"},
                                         {std::nullopt, 9, 10, "again"}}));
}

TEST_F(SubtitlesTest, CueMarkupAndTimes) {
  // In turn: settings after the times are ignored and entities decoded; a cue that ends before it
  // starts gets its start as its end, so 10 to 9 becomes 10 to 10; a class on the voice tag is not
  // part of the name; a cue with nothing but tags is dropped; and a "<" that is never closed stays
  // as text.
  TranscriptFile f = vtt(
      cue("00:01.000 --> 00:02.000 align:start", "<v Alice>Hi &amp; welcome</v>") +
      cue("00:10.000 --> 00:09.000", "<v.loud Bob Jones>Backwards</v>") +
      cue("00:20.000 --> 00:21.000", "<i></i>") + cue("00:30.000 --> 00:31.000", "a <b unclosed"));
  EXPECT_EQ(turns(f), (std::vector<Turn>{{"Alice", 1, 2, "Hi & welcome"},
                                         {"Bob Jones", 10, 10, "Backwards"},
                                         {std::nullopt, 30, 31, "a <b unclosed"}}));
  // With nested voice tags the outer, first name is kept.
  CueText t = strip_cue_markup("<v Ann><v Ben>x</v>");
  EXPECT_EQ(t.speaker, "Ann");
  EXPECT_EQ(t.text, "x");
}

TEST_F(SubtitlesTest, SpeakersFromNamePrefixes) {
  // The cues start ten seconds apart and last one, so the gaps of nine seconds keep them from
  // joining and the result has one speaker per text. It takes up to five texts: a sixth would
  // start at 00:60.
  auto speakers = [&](const std::vector<std::string>& texts) {
    std::string body;
    for (std::size_t i = 0; i < texts.size(); ++i)
      body += cue("00:" + std::to_string(10 + i * 10) +
                      ".000 --> 00:" + std::to_string(11 + i * 10) + ".000",
                  texts[i]);
    std::vector<std::optional<std::string>> out;
    TranscriptFile f = vtt(body);
    for (const auto& s : std::get<Segments>(f.body).segments) out.push_back(s.speaker);
    return out;
  };
  using V = std::vector<std::optional<std::string>>;
  EXPECT_EQ(speakers({"Alice: a", "Bob: b", "Alice: c", "d", "e"}),
            (V{"Alice", "Bob", "Alice", std::nullopt, std::nullopt}));
  // Two of five cues have a prefix here and in the next case, so the share alone does not decide.
  // Alice and Bob once each are not taken for speakers, but Alice twice is.
  EXPECT_EQ(speakers({"Alice: a", "Bob: b", "c", "d", "e"}), V(5, std::nullopt));
  EXPECT_EQ(speakers({"Alice: a", "x", "Alice: c", "d", "e"}),
            (V{"Alice", std::nullopt, "Alice", std::nullopt, std::nullopt}));
  // A prefix on all the cues is still no speaker when the word is one like "Note".
  EXPECT_EQ(speakers({"Note: a", "Note: b", "Note: c"}), V(3, std::nullopt));

  TranscriptFile f = vtt(cue("00:01.000 --> 00:02.000", "Alice:   trimmed") +
                         cue("00:30.000 --> 00:31.000", "Alice: again"));
  EXPECT_EQ(turns(f)[0].text, "trimmed");
}

TEST_F(SubtitlesTest, OffsetsAndLongTurns) {
  // A recording that starts at one hour is moved to zero, and the second cue moves with it from
  // 3610 to 10. Small starts are kept: other tests here have first cues at 1, 5 and 301 seconds
  // that stay where they are.
  TranscriptFile late = vtt(cue("01:00:00.000 --> 01:00:02.000", "first") +
                            cue("01:00:10.000 --> 01:00:12.000", "second"));
  EXPECT_EQ(turns(late),
            (std::vector<Turn>{{std::nullopt, 0, 2, "first"}, {std::nullopt, 10, 12, "second"}}));

  std::string body;
  const std::string words(99, 'w');  // 100 bytes with the joining space
  // The gaps are 0.1 seconds, so length alone can split these cues. After n cues the text has 100n
  // - 1 bytes: at 599 a seventh cue still joins, at 699 the eighth has to start a new segment, at
  // second 7. The length is tested before joining, so a segment can end up over the limit by one
  // cue.
  for (int i = 0; i < 8; ++i)
    body += cue("00:0" + std::to_string(i) + ".000 --> 00:0" + std::to_string(i) + ".900", words);
  auto segs = std::get<Segments>(vtt(body).body).segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].text.size(), 699u);  // six cues: 599 bytes, then one more joins
  EXPECT_EQ(segs[1].start, 7);
}

TEST_F(SubtitlesTest, HeadersLooseTextAndDates) {
  TranscriptFile f = read_subtitles(
      "WEBVTT\n\nNOTE recorded January 5, 2024\n\nSTYLE\n::cue { color: red }\n\n"
      "intro words\n\n00:05.000 --> 00:06.000\nfirst\n\n42\nmore <b>text</b>\n\n"
      "00:07.000 --> 00:08.000\nsecond\n",
      "WebVTT subtitles", "20230101_090000.vtt");
  EXPECT_EQ(f.date_ms, testing::winter_ms(2024, 1, 5));  // the file name isn't consulted
  EXPECT_EQ(turns(f),
            (std::vector<Turn>{{std::nullopt, 5, 8, "intro words first more text second"}}));

  // With no date in the text, the file name supplies both the day and the time.
  TranscriptFile named = vtt(cue("00:01.000 --> 00:02.000", "x"), "20240105_103000.vtt");
  EXPECT_EQ(named.date_ms, testing::winter_ms(2024, 1, 5, 10, 30));

  // Without a single cue the kind passed in is replaced as well, so callers have to look at the
  // body and not assume segments.
  TranscriptFile none = vtt("NOTE no cues here\n\nJust words.\n");
  EXPECT_EQ(none.kind, "Written notes");
  EXPECT_TRUE(std::holds_alternative<MyNotes>(none.body));
}

TEST_F(SubtitlesTest, TimingLineDirectlyAfterTextStartsTheNextCue) {
  // Cues with no blank line between them: the timing line, settings and all, is not text.
  TranscriptFile vtt_file =
      vtt("00:05:01.000 --> 00:05:03.000 align:start position:0%\nwhat\n"
          "00:05:04.080 --> 00:05:05.069 align:start position:0%\nthis\n"
          "00:05:09.000 --> 00:05:10.000\nlater\n");
  // 5:01 is second 301. The gap from 303 to 304.08 joins the first two cues, the one from 305.069
  // to 309 starts a new turn.
  EXPECT_EQ(turns(vtt_file), (std::vector<Turn>{{std::nullopt, 301, 305.069, "what this"},
                                                {std::nullopt, 309, 310, "later"}}));
  // In SRT the cue number in front of such a timing line goes with it.
  TranscriptFile srt = read_subtitles(
      "1\n00:00:01,000 --> 00:00:02,000\nHello\n2\n00:00:02,500 --> 00:00:03,000\nthere\n",
      "SRT subtitles", "x.srt");
  // If the number stayed, the text would read "Hello 2 there".
  EXPECT_EQ(turns(srt), (std::vector<Turn>{{std::nullopt, 1, 3, "Hello there"}}));
}

TEST_F(SubtitlesTest, RollingCaptionsWithInlineTimestampsGiveEachLineOnce) {
  // Each cue repeats the line before its new words, and a 10 ms cue between them shows the
  // line alone; the lines after a blank one hold a single space, which reading the file turns
  // into an empty line (the second form).
  for (const std::string space : {" ", ""}) {
    SCOPED_TRACE("space line '" + space + "'");
    TranscriptFile f = vtt(
        cue("00:00:00.000 --> 00:00:03.110 align:start position:0%",
            space + "\nso<00:00:00.960><c> I</c><00:00:01.260><c> was</c>") +
        cue("00:00:03.110 --> 00:00:03.120 align:start position:0%", "so I was\n" + space) +
        cue("00:00:03.120 --> 00:00:06.230 align:start position:0%",
            "so I was\ntalking<00:00:03.600><c> to</c><00:00:04.000><c> you</c>") +
        cue("00:00:06.230 --> 00:00:06.240 align:start position:0%", "talking to you\n" + space) +
        cue("00:00:06.240 --> 00:00:08.000 align:start position:0%",
            "talking to you\nso<00:00:06.500><c> I</c><00:00:07.000><c> was</c>"));
    EXPECT_EQ(turns(f),
              (std::vector<Turn>{{std::nullopt, 0, 8, "so I was talking to you so I was"}}));
  }

  // Without inline timestamps a line said in two cues is kept twice.
  TranscriptFile plain =
      vtt(cue("00:01.000 --> 00:02.000", "No.") + cue("00:02.000 --> 00:03.000", "No."));
  EXPECT_EQ(turns(plain), (std::vector<Turn>{{std::nullopt, 1, 3, "No. No."}}));
}

TEST(CueTimes, TimingLines) {
  struct Case {
    std::string line;
    std::optional<std::pair<double, double>> times;
  };
  // Comma and point both work before the milliseconds, the hours may be left out, and the arrow
  // needs no spaces around it. A bare number of seconds is no time, and both ends are required.
  const Case cases[] = {
      {"00:00:01,000 --> 00:00:02,500", std::pair{1.0, 2.5}},
      {"00:01.000 --> 00:02.000 align:start", std::pair{1.0, 2.0}},
      {"  00:01.000-->00:02.000", std::pair{1.0, 2.0}},
      {"1 --> 2", std::nullopt},
      {"00:00:01,000 -->", std::nullopt},
      {"00:00:01,000 00:00:02,000", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = cue_times(c.line);
    // Stops here on a mismatch, so that the expected times are not read when there are none.
    ASSERT_EQ(got.has_value(), c.times.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(std::pair(got->start, got->end), *c.times) << c.line;
    }
  }
}

class WrittenNotesTest : public SubtitlesTest {};

TEST_F(WrittenNotesTest, TitleDateAndLength) {
  // The heading becomes the title and leaves the body together with the blank line after it. The
  // date line is read but stays in the text.
  TranscriptFile f =
      read_written_notes("# Budget review\n\nMonday, March 4, 2024\nWe agreed to...\n");
  EXPECT_EQ(f.kind, "Written notes");
  EXPECT_EQ(f.title, "Budget review");
  EXPECT_EQ(f.date_ms, testing::winter_ms(2024, 3, 4));
  EXPECT_EQ(std::get<MyNotes>(f.body).text, "Monday, March 4, 2024\nWe agreed to...");

  struct Case {
    std::string text;
    std::optional<std::string> title;
    std::string body;
  };
  // A first line is a title only with a single "#", some text after it and at most 200 characters.
  // Otherwise it stays in the body untouched, so nothing the user wrote is lost. A title alone
  // leaves an empty body.
  const Case cases[] = {
      {"## Budget review\ntext", std::nullopt, "## Budget review\ntext"},
      {"#    \nmore", std::nullopt, "#    \nmore"},
      {"# " + std::string(201, 'a') + "\nx", std::nullopt, "# " + std::string(201, 'a') + "\nx"},
      {"# " + std::string(200, 'a') + "\nx", std::string(200, 'a'), "x"},
      {"# Only a title", "Only a title", ""},
      {" \n\t ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    TranscriptFile n = read_written_notes(c.text);
    EXPECT_EQ(n.title, c.title) << c.text;
    EXPECT_EQ(std::get<MyNotes>(n.body).text, c.body) << c.text;
  }

  // A date on the ninth line is too far down to count as the date of the notes, one on the eighth
  // is still found.
  EXPECT_EQ(read_written_notes("1\n2\n3\n4\n5\n6\n7\n8\n2024-01-05\n").date_ms, std::nullopt);
  EXPECT_TRUE(read_written_notes("1\n\n\n\n\n\n\n2024-01-05\n").date_ms);

  // Ends up at exactly kMaxNotesChars characters but one byte more, since the last one takes two
  // bytes in UTF-8. Counting bytes would cut it. One further character sets truncated, and the
  // text is cut back to this same string.
  std::string exact(kMaxNotesChars - 1, 'a');
  exact += "\u00e9";  // characters, not bytes, are counted
  EXPECT_FALSE(read_written_notes(exact).truncated);
  TranscriptFile cut = read_written_notes(exact + "b");
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(std::get<MyNotes>(cut.body).text, exact);
}

}  // namespace
}  // namespace vesko::import
