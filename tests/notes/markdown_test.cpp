/*
 * Pins the exact Markdown of a note, then the rewriting of its file from the stored row. Rendering
 * depends only on the Note and the time zone, so SetUp switches to UTC and whole strings are
 * compared. update_note_file loads the row by id, renders it and replaces the file at
 * transcript_path, but only where one already exists. rewrite_note_file does the same work and
 * tells written, left and failed apart, where update_note_file gives just true or false.
 */
#include "notes/markdown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notes_fixture.h"
#include "store/library.h"

namespace vesko::notes {
namespace {

using namespace testing;

class MarkdownTest : public ::testing::Test {
 protected:
  void SetUp() override { use_utc(); }
  Note note() {
    Note n;
    n.created_ms = kFriday;
    return n;
  }
};

TEST_F(MarkdownTest, EmptyNoteIsFiveLines) {
  // A recorded note keeps its frame even when empty: the title falls back to "Notes", a length of
  // 0 is shown as 1 minute, and the Transcript heading stays without segments.
  EXPECT_EQ(render_note_markdown(note()),
            "# Notes\n\nFriday, March 7, 2025 at 2:05 PM · 1 minute\n\n## Transcript\n");
}

TEST_F(MarkdownTest, ImportedWithoutLengthOrSegmentsHasNeither) {
  Note n = note();
  n.title = "  Spaced  ";
  n.imported = "docx";
  // An imported note may have no length or transcript, so both are dropped instead of being shown
  // as 1 minute and an empty heading. The title is written as stored, with its spaces.
  EXPECT_EQ(render_note_markdown(n), "#   Spaced  \n\nFriday, March 7, 2025 at 2:05 PM\n");
  n.seconds = 5400;
  EXPECT_EQ(render_note_markdown(n),
            "#   Spaced  \n\nFriday, March 7, 2025 at 2:05 PM · 90 minutes\n");
}

TEST_F(MarkdownTest, FullNoteInBlockOrder) {
  Note n = note();
  n.title = "Weekly sync";
  n.seconds = 7200;
  n.tags = {"budget", "q3"};
  NoteSummary s;
  s.summary = "  We agreed on the plan.  ";
  s.key_points = {"Ship Friday", "Hire two"};
  // The heading is trimmed, a point's time is cut to whole seconds (65.9 gives 1:05), and the
  // section without points must not appear at all.
  s.sections = {{" Decisions ", {{"Go ahead", 65.9}, {"Wait on hiring", std::nullopt}}},
                {"Empty", {}}};
  s.action_items = {{"Send the deck", "Dana", "Friday"}};
  s.actions_heading = "Next steps";
  n.summary = s;
  n.my_notes = "\n  remember the venue \n";
  // Bookmarks keep their given order and aren't sorted by time: 3725 seconds (1:02:05) comes
  // before 10. A blank label leaves the time alone on its line.
  n.bookmarks = {{1, 3725, "  key moment "}, {2, 10, "   "}};
  n.segments = {{"Dana", 0, 4, "Hello there."}, {std::nullopt, 65.2, 70, "No speaker."}};

  // The two spaces after a speaker and time are a Markdown hard line break; without them the words
  // would run on in the same line.
  EXPECT_EQ(render_note_markdown(n),
            "# Weekly sync\n\nFriday, March 7, 2025 at 2:05 PM · 2 hours\n"
            "\n#budget #q3\n"
            "\n## Summary\n\n_Written by Vesko from the transcript; check anything important._\n"
            "\nWe agreed on the plan.\n"
            "\n### Key points\n\n- Ship Friday\n- Hire two\n"
            "\n### Decisions\n\n- Go ahead (1:05)\n- Wait on hiring\n"
            "\n### Next steps\n\n- [ ] Send the deck (Dana, Friday)\n"
            "\n## My notes\n\nremember the venue\n"
            "\n## Bookmarks\n\n- 1:02:05 key moment\n- 0:10\n"
            "\n## Transcript\n"
            "\n**Dana** (0:00)  \nHello there.\n"
            "\n(1:05)  \nNo speaker.\n");
}

TEST_F(MarkdownTest, BlankSummaryPutsToDosUnderTheirOwnHeading) {
  Note n = note();
  NoteSummary s;
  // A summary of only spaces counts as none, and that hides its key points too. To-dos don't
  // depend on it, so they move to a heading of their own.
  s.summary = "   ";
  s.key_points = {"not shown"};
  s.action_items = {{"Call the venue", std::nullopt, std::nullopt}};
  n.summary = s;
  // The sixth value is the done mark, which turns "[ ]" into "[x]". With no owner, the due day
  // stands alone in the brackets.
  n.todos = {{Source::ai, "k", "Call the venue", std::nullopt, std::nullopt, true, 5},
             {Source::mine, "1", "Book room", std::nullopt, "Monday", false, std::nullopt}};
  std::string md = render_note_markdown(n);
  EXPECT_EQ(md.find("Summary"), std::string::npos);
  EXPECT_EQ(md.find("not shown"), std::string::npos);
  EXPECT_NE(md.find("\n## To-dos\n\n- [x] Call the venue\n- [ ] Book room (Monday)\n"),
            std::string::npos)
      << md;
}

TEST_F(MarkdownTest, SummaryWithoutActionsHeadingSaysActionItems) {
  Note n = note();
  NoteSummary s;
  s.summary = "Short.";
  s.action_items = {{"Do it", std::nullopt, std::nullopt}};
  // A heading of only spaces is treated like a missing one.
  s.actions_heading = "  ";
  n.summary = s;
  EXPECT_NE(render_note_markdown(n).find("\n### Action items\n\n- [ ] Do it\n"), std::string::npos);
}

TEST_F(MarkdownTest, TranscriptTimesOnlyWhenAnySegmentHasOne) {
  Note n = note();
  n.imported = "txt";
  n.segments = {{"Ann", 0, 0, "One."}, {std::nullopt, 0, 0, "Two."}};
  EXPECT_EQ(render_note_markdown(n),
            "# Notes\n\nFriday, March 7, 2025 at 2:05 PM\n\n## Transcript\n"
            "\n**Ann**  \nOne.\n\nTwo.\n");
  // One nonzero time anywhere switches times on for the whole transcript, so Ann's segment now
  // shows 0:00 although its own values didn't change.
  n.segments[1].end = 2;
  EXPECT_EQ(render_note_markdown(n),
            "# Notes\n\nFriday, March 7, 2025 at 2:05 PM\n\n## Transcript\n"
            "\n**Ann** (0:00)  \nOne.\n\n(0:00)  \nTwo.\n");
}

TEST_F(MarkdownTest, Times) {
  struct Case {
    double seconds;
    // Seconds are cut, not rounded, so 3599.99 stays at 59:59 and the hour appears at 3600
    // exactly. Negative and NaN lengths become 0:00.
    std::string text;
  } cases[] = {{65.9, "1:05"},     {3725, "1:02:05"}, {-3, "0:00"},       {std::nan(""), "0:00"},
               {3599.99, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(markdown_time(c.seconds), c.text) << c.seconds;
}

TEST_F(MarkdownTest, DateOutOfRangeIsEmpty) {
  Note n = note();
  // Far beyond what a calendar date can hold. The date comes out empty while the separator and the
  // length remain, so the line keeps its place.
  n.created_ms = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(render_note_markdown(n), "# Notes\n\n · 1 minute\n\n## Transcript\n");
}

class NoteFileTest : public MarkdownTest {
 protected:
  NoteFileTest() : history((dir / "history.db").string()) {}

  std::int64_t add(const Note& n) {
    auto id = store::insert_note(history, n);
    EXPECT_TRUE(id) << id.error();
    return *id;
  }

  // Must stay above history: members are built in this order and destroyed in reverse, so the
  // folder exists before the database is opened in it and outlives the open store.
  TempDir dir;
  store::History history;
};

TEST_F(NoteFileTest, RewritesTheFileFromTheRow) {
  Note n = note();
  n.title = "Plan";
  n.transcript_path = (dir / "plan.md").string();
  // The file has to exist first, because an update replaces a file and doesn't create one.
  write_file(dir / "plan.md", "old text");
  auto id = add(n);

  EXPECT_TRUE(update_note_file(history, id, false));
  auto stored = store::get_note(history, id);
  ASSERT_TRUE(stored && *stored);
  // Compared with the row read back, not with n, since the stored row is what the update renders.
  EXPECT_EQ(read_text(dir / "plan.md"), render_note_markdown(**stored));
  EXPECT_NE(read_text(dir / "plan.md").find("# Plan\n"), std::string::npos);
  // The rewrite went through a temporary beside the file, which is gone.
  for (const auto& name : names_in(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos);
}

TEST_F(NoteFileTest, UnchangedFileIsLeftAloneWhenAsked) {
  Note n = note();
  n.transcript_path = (dir / "n.md").string();
  write_file(dir / "n.md", "");
  auto id = add(n);
  // The empty file differs from the rendered text, so this first call writes even though unchanged
  // files are to be left alone.
  ASSERT_TRUE(update_note_file(history, id, true));

  // Sets the file's times far into the past. A rewrite moments later would then show in st_mtim,
  // which two writes close together might not.
  struct timespec old_time[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "n.md").c_str(), old_time, 0), 0);
  EXPECT_FALSE(update_note_file(history, id, true));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "n.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000);
  // Without the request the same text is written again.
  EXPECT_TRUE(update_note_file(history, id, false));
}

TEST_F(NoteFileTest, WritesNothingWithoutAFileToRewrite) {
  Note without_path = note();
  auto a = add(without_path);
  EXPECT_FALSE(update_note_file(history, a, false));

  Note gone = note();
  gone.transcript_path = (dir / "deleted.md").string();
  auto b = add(gone);
  EXPECT_FALSE(update_note_file(history, b, false));
  EXPECT_FALSE(fs::exists(dir / "deleted.md"));  // a file the user removed stays removed

  EXPECT_FALSE(update_note_file(history, 9999, false));
}

TEST_F(NoteFileTest, UnreadableStoreIsFalse) {
  // A folder stands where the database file should be, so the store can't be opened.
  fs::create_directories(dir / "broken.db");
  store::History broken((dir / "broken.db").string());
  EXPECT_FALSE(update_note_file(broken, 1, false));
}

// Only a failure is worth trying again: a note without a file to write is not one.
TEST_F(NoteFileTest, AFailureIsToldApartFromNothingToWrite) {
  fs::create_directories(dir / "broken.db");
  store::History broken((dir / "broken.db").string());
  // update_note_file gives false for both of these; only here can a caller see that the first is
  // worth another try.
  EXPECT_EQ(rewrite_note_file(broken, 1, false), NoteFileUpdate::failed);
  EXPECT_EQ(rewrite_note_file(history, 9999, false), NoteFileUpdate::left);

  Note n = note();
  fs::create_directories(dir / "ro");
  n.transcript_path = (dir / "ro" / "n.md").string();
  write_file(dir / "ro" / "n.md", "old");
  auto id = add(n);
  // Without write permission on the folder the temporary can't be created beside n.md, although
  // n.md itself could still be written.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root = ::geteuid() == 0;
  if (!root) EXPECT_EQ(rewrite_note_file(history, id, true), NoteFileUpdate::failed);
  fs::permissions(dir / "ro", fs::perms::owner_all);
  // The failed try left "old" in place, so the text still differs and is written now. The next
  // call finds the same text and leaves it.
  EXPECT_EQ(rewrite_note_file(history, id, true), NoteFileUpdate::written);
  EXPECT_EQ(rewrite_note_file(history, id, true), NoteFileUpdate::left);
}

}  // namespace
}  // namespace vesko::notes
