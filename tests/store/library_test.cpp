#include "store/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "store/todos.h"

namespace vesko::store {
namespace {

using testing::RawDb;
using testing::seg;
using testing::titled;

class NotesTest : public testing::NotesFixture {
 protected:
  std::string body(std::int64_t id) {
    RawDb db(h.path());
    return db.one("SELECT body FROM notes_fts WHERE rowid = " + std::to_string(id));
  }
};

TEST_F(NotesTest, TheReaderToleratesDamagedJsonColumns) {
  struct Case {
    const char* column;
    const char* value;  // SQL
    std::function<void(const Note&)> check;
  };
  Case cases[] = {
      {"state", "'partial'", [](const Note& n) { EXPECT_EQ(n.state, NoteState::partial); }},
      {"state", "'DONE'", [](const Note& n) { EXPECT_EQ(n.state, NoteState::done); }},
      {"state", "'recording'", [](const Note& n) { EXPECT_EQ(n.state, NoteState::recording); }},
      {"state", "'someday'", [](const Note& n) { EXPECT_EQ(n.state, NoteState::done); }},
      {"segments", "'[{'", [](const Note& n) { EXPECT_TRUE(n.segments.empty()); }},
      {"segments", "'null'", [](const Note& n) { EXPECT_TRUE(n.segments.empty()); }},
      {"segments", "'[] x'", [](const Note& n) { EXPECT_TRUE(n.segments.empty()); }},
      {"segments", "'[{\"start\":1,\"end\":2,\"text\":\"hi\"}]'",
       [](const Note& n) {
         ASSERT_EQ(n.segments.size(), 1u);
         EXPECT_EQ(n.segments[0].text, "hi");
       }},
      {"tags", "'{}'", [](const Note& n) { EXPECT_TRUE(n.tags.empty()); }},
      {"bookmarks", "'[1]'", [](const Note& n) { EXPECT_TRUE(n.bookmarks.empty()); }},
      {"summary", "'{}'",
       [](const Note& n) {
         ASSERT_TRUE(n.summary.has_value());
         EXPECT_EQ(n.summary->title, "");
         EXPECT_TRUE(n.summary->action_items.empty());
       }},
      {"summary", "'{'", [](const Note& n) { EXPECT_FALSE(n.summary.has_value()); }},
      {"seconds", "12", [](const Note& n) { EXPECT_EQ(n.seconds, 12.0); }},
      {"summary_server_id", "'job-1'", [](const Note& n) { EXPECT_TRUE(n.summary_pending); }},
      {"imported", "'talk.docx'", [](const Note& n) { EXPECT_EQ(n.imported, "talk.docx"); }},
  };
  RawDb db(dir / "history.db");
  load(insert(titled("probe")));  // creates the schema
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    db.exec("DELETE FROM notes; INSERT INTO notes (id, created_ms, title) VALUES (5, 1, 't')");
    db.exec(std::string("UPDATE notes SET ") + c.column + " = " + c.value);
    c.check(load(5));
  }
}

TEST_F(NotesTest, AColumnOfTheWrongKindFailsTheRead) {
  insert(titled("x"));
  RawDb db(h.path());
  for (const char* sql : {"UPDATE notes SET seconds = 'long'",
                          "UPDATE notes SET seconds = 1, "
                          "segments = x'00'"}) {
    db.exec(sql);
    EXPECT_FALSE(get_note(h, 1).ok()) << sql;
  }
}

TEST_F(NotesTest, MissingNoteIsNothingNotAnError) {
  auto n = get_note(h, 42);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_FALSE(n->has_value());
}

TEST_F(NotesTest, InsertNormalisesTagsBookmarksAndSuggestions) {
  Note n = titled("Weekly");
  n.created_ms = 1234;
  n.seconds = 61.5;
  n.tags = {"#Team Sync", "team-sync", "  ", "Budget"};
  for (int i = 0; i < 250; ++i)
    n.bookmarks.push_back(Bookmark{static_cast<std::uint32_t>(i + 1), 250.0 - i, ""});
  n.bookmarks.push_back(Bookmark{900, -3, "  before   the start "});
  n.bookmarks.push_back(Bookmark{901, std::numeric_limits<double>::infinity(), ""});
  n.bookmarks.push_back(Bookmark{902, std::nan(""), ""});
  NoteSummary s;
  s.title = "Weekly sync";
  s.suggested_tags = {"budget", "#Planning", "Planning"};
  n.summary = s;
  n.audio_path = "/notes/a.wav";
  n.state = NoteState::unprocessed;
  n.summary_pending = true;  // ignored: a new row has no pending summary

  Note got = load(insert(n));
  EXPECT_EQ(got.tags, (std::vector<std::string>{"team-sync", "budget"}));
  ASSERT_EQ(got.bookmarks.size(), 200u);
  EXPECT_EQ(got.bookmarks[0].id, 900u);
  EXPECT_EQ(got.bookmarks[0].at, 0.0);
  EXPECT_EQ(got.bookmarks[0].label, "before the start");
  EXPECT_EQ(got.bookmarks.back().at, 199.0);  // the 200 earliest are kept
  ASSERT_TRUE(got.summary.has_value());
  EXPECT_EQ(got.summary->suggested_tags, (std::vector<std::string>{"planning"}));
  EXPECT_EQ(got.state, NoteState::unprocessed);
  EXPECT_FALSE(got.summary_pending);
  EXPECT_EQ(got.created_ms, 1234);
  EXPECT_EQ(got.seconds, 61.5);
  EXPECT_EQ(got.audio_path, "/notes/a.wav");
  EXPECT_FALSE(got.transcript_path.has_value());
}

TEST_F(NotesTest, ImportedNoteKeepsItsHashAndAFailedInsertLeavesNothing) {
  Note n = titled("Imported");
  n.imported = "call.m4a";
  auto id = insert_imported_note(h, n, "abc123");
  ASSERT_TRUE(id.ok()) << id.error();
  RawDb db(h.path());
  EXPECT_EQ(db.one("SELECT import_hash, imported FROM notes WHERE id = " + std::to_string(*id)),
            "abc123|call.m4a");

  // The index row can't be written: the note row must not stay behind either.
  db.exec("DROP TABLE notes_fts");
  EXPECT_FALSE(insert_imported_note(h, titled("Broken"), "def").ok());
  EXPECT_EQ(db.one("SELECT count(*) FROM notes"), "1");
  EXPECT_TRUE(insert_entry(h, testing::dictation(1, "the store still writes")).ok());
}

TEST_F(NotesTest, FullTextBody) {
  EXPECT_EQ(body(insert(titled("Only a title"))), "Only a title\n\n\n\n\n\n");

  Note n = titled("Plan");
  n.tags = {"q3", "budget"};
  n.segments = {seg("Ana", "hello"), seg(std::nullopt, "aside"), seg("Bo", "hi"),
                seg("Ana", "bye")};
  n.my_notes = "remember the deck";
  NoteSummary s;
  s.summary = "We planned.";
  s.key_points = {"Point one"};
  s.sections = {SummarySection{"Heading left out", {SectionItem{"item text", 3.0}}}};
  s.action_items = {ActionItem{"Send deck", "Ana", "Friday"}, ActionItem{"Book room", {}, {}}};
  n.summary = s;
  n.bookmarks = {Bookmark{1, 5, "intro"}, Bookmark{2, 9, "demo"}};
  EXPECT_EQ(body(insert(n)),
            "Plan\nq3 budget\nAna Bo\nremember the deck\n"
            "We planned.\nPoint one\nitem text\nSend deck\nAna\nFriday\nBook room\n"
            "intro demo\nhello aside hi bye");
  EXPECT_EQ(distinct_speakers({seg("", "a"), seg("B", "b"), seg("", "c")}),
            (std::vector<std::string>{"", "B"}));
}

TEST(NoteSnippet, PicksItsSourceAndCutsAt160) {
  NoteSummary s;
  s.summary = "The summary  text";
  std::vector<Segment> segs = {seg("A", "first\tturn"), seg("B", "second")};
  EXPECT_EQ(note_snippet("  my\n notes ", s, segs), "my notes");
  EXPECT_EQ(note_snippet("   ", s, segs), "The summary text");
  NoteSummary blank;
  blank.summary = " \n";
  EXPECT_EQ(note_snippet("", blank, segs), "first turn second");
  EXPECT_EQ(note_snippet("", std::nullopt, {}), "");
  std::string letters(200, 'x');
  EXPECT_EQ(note_snippet(letters, std::nullopt, {}), std::string(160, 'x') + "…");
  std::string exactly(160, 'y');
  EXPECT_EQ(note_snippet(exactly, std::nullopt, {}), exactly);
  std::string wide;
  for (int i = 0; i < 170; ++i) wide += "é";
  std::string want;
  for (int i = 0; i < 160; ++i) want += "é";
  EXPECT_EQ(note_snippet(wide, std::nullopt, {}), want + "…");
  // A word that turns non-ASCII part way keeps its start; Unicode spaces separate too.
  EXPECT_EQ(note_snippet("ab \t cé\u00a0d\u3000 e  ", std::nullopt, {}), "ab cé d e");
  EXPECT_EQ(note_snippet(std::string(158, 'z') + " é x", std::nullopt, {}),
            std::string(158, 'z') + " é…");
  // Turns joined by single spaces, cut where the 160 characters end, in whichever turn.
  std::vector<Segment> turns{seg(std::nullopt, std::string(80, 'a')),
                             seg(std::nullopt, "  " + std::string(79, 'b') + "\n")};
  EXPECT_EQ(note_snippet("", std::nullopt, turns),
            std::string(80, 'a') + " " + std::string(79, 'b'));
  turns.push_back(seg(std::nullopt, "c d"));
  EXPECT_EQ(note_snippet("", std::nullopt, turns),
            std::string(80, 'a') + " " + std::string(79, 'b') + "…");
}

TEST(ReplaceWholeWords, Cases) {
  struct Case {
    const char* text;
    Renames renames;
    const char* want;
  } cases[] = {
      {"Speaker 1 said", {{"Speaker 1", "Ana"}}, "Ana said"},
      {"Speaker 10 and XSpeaker 1", {{"Speaker 1", "Ana"}}, "Speaker 10 and XSpeaker 1"},
      {"Ana Lee", {{"Ana", "Bo"}, {"Ana Lee", "Cy"}}, "Cy"},
      {"Anabel and Ana.", {{"Ana", "Bo"}, {"Ana Lee", "Cy"}}, "Anabel and Bo."},
      {"Ana met Bo", {{"Ana", "Bo"}, {"Bo", "Ana"}}, "Bo met Ana"},  // one pass, no re-scan
      {"Ana", {{"Ana", "First"}, {"Ana", "Last"}}, "Last"},          // the last of equals wins
      {"Ana", {{"", "never"}}, "Ana"},
      {"Éa Ana", {{"a", "X"}, {"Ana", "Y"}}, "Éa Y"},  // 'É' is a letter: no word starts at "a"
      {"(Speaker 2)", {{"Speaker 2", "Bo"}}, "(Bo)"},
      {"unchanged", {}, "unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_whole_words(c.text, c.renames), c.want) << c.text;
}

TEST(RenameSpeakerInSummary, ChangesTextsButNotStyleTagsOrHeadings) {
  NoteSummary s;
  s.style = "Speaker 1";
  s.title = "Speaker 1 plans";
  s.summary = "Speaker 1 and Speaker 2";
  s.key_points = {"Speaker 1 leads"};
  s.sections = {SummarySection{"Speaker 1", {SectionItem{"by Speaker 1", {}}}}};
  s.action_items = {ActionItem{"Call Speaker 2", "Speaker 1", "when Speaker 1 is back"}};
  s.suggested_tags = {"Speaker 1"};
  s.actions_heading = "Speaker 1";
  rename_speaker_in_summary(s, {{"Speaker 1", "Ana"}});
  EXPECT_EQ(s.style, "Speaker 1");
  EXPECT_EQ(s.title, "Ana plans");
  EXPECT_EQ(s.summary, "Ana and Speaker 2");
  EXPECT_EQ(s.key_points[0], "Ana leads");
  EXPECT_EQ(s.sections[0].heading, "Speaker 1");
  EXPECT_EQ(s.sections[0].items[0].text, "by Ana");
  EXPECT_EQ(s.action_items[0].task, "Call Speaker 2");
  EXPECT_EQ(s.action_items[0].owner, "Ana");
  EXPECT_EQ(s.action_items[0].due, "when Ana is back");
  EXPECT_EQ(s.suggested_tags[0], "Speaker 1");
  EXPECT_EQ(s.actions_heading, "Speaker 1");
}

TEST_F(NotesTest, SummaryWriteCarriesNamesGivenMeanwhileAndFillsABlankTitle) {
  Note n = titled("  ");
  n.segments = {seg("Ana", "hello"), seg("Speaker 3", "hi"), seg("Cy", "x")};
  n.tags = {"budget"};
  auto id = insert(n);
  testing::exec_on(h,
                   "UPDATE notes SET summary_server_id = 'job' WHERE id = " + std::to_string(id));
  Note loaded = load(id);
  ASSERT_TRUE(loaded.summary_pending);

  // The summary was written from the transcript before Speaker 2 was named Ana.
  std::vector<Segment> summarized = {seg("Speaker 2", "hello"), seg("Speaker 3", "hi"),
                                     seg("Speaker 2", "x")};
  NoteSummary s;
  s.title = "  " + std::string(250, 't') + "  ";
  s.summary = "Speaker 2 talked to Speaker 3.";
  s.action_items = {ActionItem{"Speaker 2 sends the deck", {}, {}}};
  s.suggested_tags = {"Budget", "Travel"};

  auto written = h.run([&](Connection& c) {
    return immediate(c.get(), [&] { return write_note_summary(c.get(), loaded, s, summarized); });
  });
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->title, std::string(200, 't'));
  EXPECT_FALSE(written->summary_pending);
  ASSERT_EQ(written->todos.size(), 1u);
  EXPECT_EQ(written->todos[0].task, "Ana sends the deck");

  Note again = load(id);
  EXPECT_EQ(again.title, std::string(200, 't'));
  ASSERT_TRUE(again.summary.has_value());
  EXPECT_EQ(again.summary->summary, "Ana talked to Speaker 3.");  // the first pairing wins
  EXPECT_EQ(again.summary->suggested_tags, (std::vector<std::string>{"travel"}));
  EXPECT_FALSE(again.summary_pending);
  EXPECT_NE(body(id).find("Ana talked to Speaker 3."), std::string::npos);

  // A note with a title keeps it.
  Note titled_note = load(insert(titled("Mine")));
  auto kept = h.run([&](Connection& c) { return write_note_summary(c.get(), titled_note, s, {}); });
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(load(titled_note.id).title, "Mine");
}

TEST(NoteTranscriptText, ImportedNotesWithoutSegmentsUseTheirParagraphs) {
  Note n;
  n.my_notes = "first para\n\n  second  \n\n\n\nthird";
  EXPECT_TRUE(note_transcript_text(n).empty());
  n.imported = "talk.txt";
  auto segs = note_transcript_text(n);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[1].text, "second");
  EXPECT_FALSE(segs[1].speaker.has_value());
  n.segments = {seg("A", "spoken")};
  EXPECT_EQ(note_transcript_text(n).size(), 1u);
}

TEST(CleanTag, NormalisesOrGivesNothing) {
  EXPECT_EQ(clean_tag("  #Q3 Budget Review "), "q3-budget-review");
  EXPECT_EQ(clean_tag("##"), std::nullopt);
  EXPECT_EQ(clean_tag(std::string(50, 'A'))->size(), 40u);
}

}  // namespace
}  // namespace vesko::store
