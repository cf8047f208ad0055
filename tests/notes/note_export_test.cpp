/*
 * Checks how a note becomes an exported document, mostly by comparing whole strings so that a
 * stray blank line or space shows up. Tests of names and redaction go through render_note_export,
 * which takes the note, a format and a redaction flag and gives back text, names and counts.
 * Layout tests call write_export_document with a ready-made date line, so they don't depend on
 * date formatting. The helpers for times, wrapping and cues are tested directly, with inputs
 * chosen at their limits.
 */
#include "notes/note_export.h"

#include <gtest/gtest.h>

#include <cmath>

#include "notes/markdown.h"
#include "notes_fixture.h"

namespace vesko::notes {
namespace {

using namespace testing;

// Pinning UTC before each test matters because the expected file names hold a local date; in a
// zone far enough east, kMonday (15:04 UTC) would already read as the next day.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { use_utc(); }
  // Gives a note with just a title and a creation time, so what a test doesn't set must be absent
  // from the export.
  static Note note(std::string title = "Weekly sync") {
    Note n;
    n.title = std::move(title);
    n.created_ms = kMonday;
    return n;
  }
};

// A blank title falls back to "Notes", and the colon in "Plan: Q3" is kept. The largest 64-bit
// time can't be shown as a date, so the date is dropped together with its space, giving
// "Notes.txt".
TEST_F(ExportTest, FileNames) {
  struct Case {
    std::string title;
    Format format;
    std::int64_t created;
    std::string file_name;
    std::string name;
  } cases[] = {
      {"Weekly sync", Format::text, kMonday, "Weekly sync 2026-03-02.txt", "Weekly sync"},
      {"Weekly sync", Format::deposition, kMonday, "Weekly sync 2026-03-02 deposition.txt",
       "Weekly sync"},
      {"  ", Format::srt, kMonday, "Notes 2026-03-02.srt", "Notes"},
      {"Plan: Q3", Format::markdown, kMonday, "Plan: Q3 2026-03-02.md", "Plan: Q3"},
      {"", Format::vtt, kMonday, "Notes 2026-03-02.vtt", "Notes"},
      {"", Format::text, std::numeric_limits<std::int64_t>::max(), "Notes.txt", "Notes"},
      {"", Format::deposition, std::numeric_limits<std::int64_t>::max(), "Notes deposition.txt",
       "Notes"},
  };
  for (const auto& c : cases) {
    Note n = note(c.title);
    n.created_ms = c.created;
    auto r = render_note_export(n, c.format, false);
    EXPECT_EQ(r.file_name, c.file_name);
    EXPECT_EQ(r.name, c.name);
  }
  // The title has 79 + 1 + 40 = 120 characters. The display name keeps them in full, while the
  // file name stops after the 79 letters and has a single space before the date.
  std::string long_title = std::string(79, 'a') + " " + std::string(40, 'b');
  auto r = render_note_export(note(long_title), Format::text, false);
  EXPECT_EQ(r.name, long_title);
  EXPECT_EQ(r.file_name, std::string(79, 'a') + " 2026-03-02.txt");
  auto d = render_note_export(note(long_title), Format::deposition, false);
  // The page heading has its own, shorter limit of 50 characters, and padding follows it.
  EXPECT_EQ(d.text.substr(0, 51), std::string(50, 'a') + " ");
}

// Covers each section in its order, along with what is left out: the section "None" has no items
// and the segment at 90 s has only a space, so neither leaves a heading or an empty line.
TEST_F(ExportTest, TextLayout) {
  Note n = note();
  n.tags = {"budget", "q3"};
  NoteSummary s;
  s.summary = " We agreed. ";
  s.key_points = {"Ship  Friday"};
  // Line breaks inside an item collapse to one space, whereas the key point above keeps its double
  // space. The time is cut, not rounded: 75.9 s reads 01:15.
  s.sections = {{" Decisions ", {{"Go \n ahead", 75.9}, {"Wait", std::nullopt}}}, {"None", {}}};
  s.action_items = {{"Send deck", "Dana", std::nullopt}};
  n.summary = s;
  n.my_notes = "  venue ";
  // 3725 s is 1 h, 2 min and 5 s, so the hour appears as 1:02:05; below an hour it is left out. A
  // bookmark without a label is its time alone.
  n.bookmarks = {{1, 3725, " key "}, {2, 5, ""}};
  n.segments = {{"Dana", 75, 80, "We ship\tFriday."},
                {std::nullopt, 90, 91, " "},
                {std::nullopt, 3725, 3730, "Done."}};
  EXPECT_EQ(write_export_document(n, Format::text, "Monday, March 2, 2026 at 3:04 PM"),
            "Weekly sync\nMonday, March 2, 2026 at 3:04 PM\n#budget #q3\n"
            "\nSummary\n\nWe agreed.\n"
            "\nKey points\n\n- Ship  Friday\n"
            "\nDecisions\n\n- Go ahead (01:15)\n- Wait\n"
            "\nAction items\n\n- [ ] Send deck (Dana)\n"
            "\nMy notes\n\nvenue\n"
            "\nBookmarks\n\n- 1:02:05 key\n- 00:05\n"
            "\nTranscript\n\n[01:15] Dana: We ship Friday.\n\n[1:02:05] Done.\n");
}

// A blank summary text also hides the key points, but action items still appear, now headed
// "To-dos" instead of "Action items". Segments that all start and end at 0 carry no times, so no
// stamps are printed.
TEST_F(ExportTest, TextLayoutWithoutSummaryOrTimes) {
  Note n = note("");
  NoteSummary s;
  s.summary = "  ";
  s.key_points = {"hidden"};
  s.action_items = {{"Book room", std::nullopt, "Mon"}};
  n.summary = s;
  n.segments = {{"Ann", 0, 0, "Hi."}, {std::nullopt, 0, 0, "Bye."}};
  EXPECT_EQ(write_export_document(n, Format::text, ""),
            "Notes\n\nTo-dos\n\n- [ ] Book room (Mon)\n\nTranscript\n\nAnn: Hi.\n\nBye.\n");
  // With no content at all, the title line stands alone, without a trailing blank line.
  EXPECT_EQ(write_export_document(note(""), Format::text, ""), "Notes\n");
}

TEST_F(ExportTest, MarkdownIsTheNoteFileOfTheRedactedCopy) {
  Note n = note();
  n.segments = {{"Ann", 1, 2, "call 555-123-4567"}};
  auto r = render_note_export(n, Format::markdown, true);
  EXPECT_EQ(r.counts.phone, 1u);
  // The expected text comes from the ordinary note renderer run on a copy redacted by hand, so the
  // export can't drift from the note file's own format.
  Note redacted = n;
  redacted.segments[0].text = "call [phone]";
  EXPECT_EQ(r.text, render_note_markdown(redacted));
  EXPECT_EQ(render_note_export(n, Format::markdown, false).counts, RedactionCounts{});
}

// The clock drops fractions while cue times round to the millisecond: 3723.4567 gives 1:02:03 but
// 01:02:03,457. Negative and NaN inputs become zero, and hours grow past two digits at 360000 s.
TEST_F(ExportTest, Times) {
  struct Case {
    double seconds;
    std::string clock;
    std::string srt;
  } cases[] = {
      {3723.4567, "1:02:03", "01:02:03,457"}, {75.9, "01:15", "00:01:15,900"},
      {3599.9, "59:59", "00:59:59,900"},      {3600, "1:00:00", "01:00:00,000"},
      {-4, "00:00", "00:00:00,000"},          {std::nan(""), "00:00", "00:00:00,000"},
      {0.0005, "00:00", "00:00:00,001"},      {360000, "100:00:00", "100:00:00,000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_time(c.seconds), c.clock) << c.seconds;
    EXPECT_EQ(cue_time(c.seconds, ','), c.srt) << c.seconds;
  }
  EXPECT_EQ(cue_time(3723.4567, '.'), "01:02:03.457");
  // A number far beyond any integer type must still give some text; which text is left open.
  EXPECT_FALSE(cue_time(1e300, ',').empty());
}

TEST_F(ExportTest, WrapWords) {
  // 100 = 42 + 42 + 16: a word longer than the line is cut at the width.
  std::vector<std::string> expected = {std::string(42, 'x'), std::string(42, 'x'),
                                       std::string(16, 'x')};
  EXPECT_EQ(wrap_words(std::string(100, 'x'), 42), expected);
  EXPECT_EQ(wrap_words("ab cd ef", 5), (std::vector<std::string>{"ab cd", "ef"}));
  // The long word starts on a fresh line instead of filling the space left after "ab", and is then
  // cut into 5 + 3.
  EXPECT_EQ(wrap_words("ab abcdefgh", 5), (std::vector<std::string>{"ab", "abcde", "fgh"}));
  EXPECT_EQ(wrap_words(" \t ", 5), std::vector<std::string>{});
  // 4 letters, a space and 2 letters make 7 characters but 13 bytes, so counting bytes would break
  // this line.
  EXPECT_EQ(wrap_words("éééé éé", 7),
            std::vector<std::string>{"éééé éé"});  // characters, not bytes
  EXPECT_EQ(wrap_words("éééé éé", 6), (std::vector<std::string>{"éééé", "éé"}));
}

TEST_F(ExportTest, CueTiming) {
  // 30 characters with no duration last 2 s, cut short by the next segment.
  auto cues = build_cues({{std::nullopt, 10, 10, std::string(30, 'a')}}, false);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_DOUBLE_EQ(cues[0].end, 12);
  cues = build_cues({{std::nullopt, 10, 10, std::string(30, 'a')}, {std::nullopt, 11, 12, "b"}},
                    false);
  EXPECT_DOUBLE_EQ(cues[0].end, 11);
  // An end before the start counts as no duration. Five characters at the rate above would last a
  // third of a second, so the one-second minimum applies.
  cues = build_cues({{std::nullopt, 10, 0, "short"}}, false);
  EXPECT_DOUBLE_EQ(cues[0].end, 11);

  // 100 words of 5 letters with 99 spaces. Seven words fill a line (7 * 5 + 6 = 41), so there are
  // 15 lines, and at two lines a cue that makes 8 cues.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += (i ? " " : "") + std::string("abcde");
  cues = build_cues({{"Ann", 0, 150, hundred}}, false);
  ASSERT_EQ(cues.size(), 8u);
  EXPECT_EQ(cues[7].text, "abcde abcde");
  // The second line starts at 42 because the space at 41 is replaced by the line break.
  EXPECT_EQ(cues[0].text, hundred.substr(0, 41) + "\n" + hundred.substr(42, 41));
  // Fourteen lines of 41 characters and one of 11: the span is shared by characters.
  EXPECT_DOUBLE_EQ(cues[0].start, 0);
  // The first cue holds 2 * 41 = 82 of 14 * 41 + 11 = 585 characters, so it ends at about 21.03 s.
  EXPECT_DOUBLE_EQ(cues[0].end, 150.0 * 82 / 585);
  EXPECT_DOUBLE_EQ(cues[7].end, 150);
  EXPECT_EQ(cues[3].speaker, "Ann");
}

// SRT takes names and text as they are, whereas VTT puts the speaker in a voice tag and must
// escape &, < and > so they aren't read as markup.
TEST_F(ExportTest, SubtitleDocuments) {
  Note n = note();
  n.segments = {{"Ann & <Bo>", 1, 2.5, "a < b"}, {std::nullopt, 3, 4, "plain"}};
  EXPECT_EQ(write_export_document(n, Format::srt, ""),
            "1\n00:00:01,000 --> 00:00:02,500\nAnn & <Bo>: a < b\n\n"
            "2\n00:00:03,000 --> 00:00:04,000\nplain\n\n");
  EXPECT_EQ(write_export_document(n, Format::vtt, ""),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\n<v Ann &amp; &lt;Bo&gt;>a &lt; b\n\n"
            "00:00:03.000 --> 00:00:04.000\nplain\n\n");
  // A blank segment yields no cue. SRT is then empty, but VTT keeps its header.
  n.segments = {{"Ann", 0, 1, "  "}};
  EXPECT_EQ(write_export_document(n, Format::srt, ""), "");
  EXPECT_EQ(write_export_document(n, Format::vtt, ""), "WEBVTT\n\n");
}

TEST_F(ExportTest, DepositionPages) {
  Note n = note("Deposition of Ann");
  // One line more than the 25 a page holds, so exactly one form feed is expected.
  for (int i = 0; i < 26; ++i) n.segments.push_back({"ann", 60.0 * i, 60.0 * i + 1, "Yes."});
  std::string text = write_export_document(n, Format::deposition, "Monday, March 2, 2026");
  auto ff = text.find('\f');
  ASSERT_NE(ff, std::string::npos);
  EXPECT_EQ(text.find('\f', ff + 1), std::string::npos);
  std::string page1 = text.substr(0, ff);
  std::string page2 = text.substr(ff + 1);
  // The heading is 64 columns wide: 17 for the title, 41 spaces and 6 for "Page 1". With the line
  // break that is the 65 used below.
  std::string header1 = "Deposition of Ann" + std::string(64 - 17 - 6, ' ') + "Page 1\n";
  // 23 is the 21 characters of the date and two line breaks.
  EXPECT_EQ(page1.substr(0, header1.size() + 23), header1 + "Monday, March 2, 2026\n\n");
  EXPECT_NE(page1.find("\n 1  [00:00] ANN: Yes.\n"), std::string::npos);
  EXPECT_NE(page1.find("\n25  [24:00] ANN: Yes.\n"), std::string::npos);
  EXPECT_EQ(page2.substr(0, 65), "Deposition of Ann" + std::string(41, ' ') + "Page 2\n");
  EXPECT_EQ(page2.substr(65, 26), "\n 1  [25:00] ANN: Yes.\n 2\n");
  // Unused lines keep their numbers up to 25, so a short page is as long as a full one.
  EXPECT_TRUE(page2.ends_with("\n24\n25\n"));
  EXPECT_EQ(page2.find("Monday"), std::string::npos);
}

TEST_F(ExportTest, DepositionWithoutTimesOrBody) {
  Note n = note("");
  // Upper case applies to the speaker's name and not to the spoken text, so the ß stays as it is.
  n.segments = {{"ann", 0, 0, "Straße is here."}, {std::nullopt, 0, 0, "Unsaid."}};
  std::string text = write_export_document(n, Format::deposition, "");
  EXPECT_EQ(text.substr(0, 65), "Notes" + std::string(53, ' ') + "Page 1\n");
  EXPECT_NE(text.find("\n 1  ANN: Straße is here.\n 2  Unsaid.\n 3\n"), std::string::npos);
  EXPECT_EQ(text.find('\f'), std::string::npos);

  // The heading keeps 50 characters of a longer title; a page without body is 25 numbers.
  std::string wide(60, 'w');
  std::string empty = write_export_document(note(wide), Format::deposition, "");
  EXPECT_EQ(empty.substr(0, 65), std::string(50, 'w') + std::string(8, ' ') + "Page 1\n");
  // 27 line breaks: the heading, one blank line and 25 numbers.
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 27);
}

// Redaction covers the title as well as the transcript: one phone number there and one address in
// the segment make a total of 2, and the returned name is the redacted one.
TEST_F(ExportTest, RedactionCountsComeBack) {
  Note n = note("Call 555-123-4567");
  n.segments = {{std::nullopt, 0, 1, "mail ana@acme.io"}};
  auto r = render_note_export(n, Format::text, true);
  EXPECT_EQ(r.counts.total(), 2u);
  EXPECT_EQ(r.name, "Call [phone]");
  EXPECT_NE(r.text.find("[00:00] mail [email]"), std::string::npos);
}

}  // namespace
}  // namespace vesko::notes
