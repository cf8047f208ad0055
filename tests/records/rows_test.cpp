/*
 * Pins down the exact JSON text written for notes, list items, dictations and to-do rows, and the
 * way a Source is read. Records are built in memory, passed through json::write and compared with
 * a whole literal, so a renamed, reordered or dropped key fails a test. The note cases start from
 * recorded_note(), which returns a fresh value on each call, so changes made to one note don't
 * reach the other. The last test goes the other way: it runs json::parse on good and bad input and
 * compares either the value or the full failure text.
 */
#include "records/rows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "round_trip.h"

namespace vesko {
namespace {

Note recorded_note() {
  Note n;
  n.id = 5;
  n.created_ms = 1700000000123;
  n.title = "Weekly";
  n.seconds = 12;
  n.segments = {{"Ann", 0, 1.5, "Hi."}};
  n.my_notes = "mine";
  n.audio_path = "/n/a.wav";
  n.state = NoteState::partial;
  return n;
}

TEST(Rows, WriteEveryKeyInOrder) {
  Note with_all = recorded_note();
  with_all.tags = {"work"};
  with_all.transcript_path = "/n/a.md";
  with_all.error = "Part of the recording is missing.";
  // emplace() must come first, because the summary is an empty optional until then. Only the title
  // is set, so the expected text shows the other summary fields as "" or [].
  with_all.summary.emplace().title = "T";
  with_all.summary_pending = true;
  with_all.todos = {
      {Source::mine, "3", "Send it", std::nullopt, std::nullopt, true, 1700000000999}};
  with_all.bookmarks = {{1, 0.5, ""}};
  with_all.imported = "call.mp3";
  with_all.voices = {{"Ann", true, std::nullopt, "Speaker 1", false}};

  // Filled by position, so the values must follow the declared order of the fields. The nested
  // braces are a to-do of its own, yet its keys come out beside note_id and note_title, with no
  // object around them.
  TodoRow row{9,
              "Weekly",
              1700000000000,
              {Source::ai, "send the deck", "Send the deck", "Bo", "Friday", false, std::nullopt}};

  // written owns its text because json::write's result is a temporary in the table's initializer.
  // expected can be a view, since it points at literals that last as long as the program.
  struct Case {
    const char* name;
    std::string written;
    std::string_view expected;
  };
  // A floating-point length keeps a fraction even when whole, so 12 seconds is written as 12.0
  // while the id stays 5. JSON has no NaN, so a NAN length becomes null, the same text as a length
  // that was never set.
  const Case cases[] = {
      {"note without summary or tags", json::write(recorded_note()),
       R"({"id":5,"created_ms":1700000000123,"title":"Weekly","seconds":12.0,)"
       R"("segments":[{"speaker":"Ann","start":0.0,"end":1.5,"text":"Hi."}],"my_notes":"mine",)"
       R"("tags":[],"audio_path":"/n/a.wav","transcript_path":null,"error":null,"summary":null,)"
       R"("summary_pending":false,"todos":[],"bookmarks":[],"state":"partial","imported":null,)"
       R"("voices":[]})"},
      {"note with every part", json::write(with_all),
       R"({"id":5,"created_ms":1700000000123,"title":"Weekly","seconds":12.0,)"
       R"("segments":[{"speaker":"Ann","start":0.0,"end":1.5,"text":"Hi."}],"my_notes":"mine",)"
       R"("tags":["work"],"audio_path":"/n/a.wav","transcript_path":"/n/a.md",)"
       R"("error":"Part of the recording is missing.",)"
       R"("summary":{"title":"T","summary":"","key_points":[],"action_items":[],)"
       R"("suggested_tags":[]},"summary_pending":true,)"
       R"("todos":[{"source":"mine","key":"3","task":"Send it","owner":null,"due":null,)"
       R"("done":true,"done_ms":1700000000999}],"bookmarks":[{"id":1,"at":0.5,"label":""}],)"
       R"("state":"partial","imported":"call.mp3",)"
       R"("voices":[{"speaker":"Ann","recognized":true,"suggestion":null,"label":"Speaker 1",)"
       R"("named":false}]})"},
      {"no note with that id", json::write(std::optional<Note>{}), "null"},
      {"list item",
       json::write(NoteListItem{
           7, 1, "", 61.25, {"Ann", "Bo"}, "Hi.", {}, true, NoteState::recording, false}),
       R"({"id":7,"created_ms":1,"title":"","seconds":61.25,"speakers":["Ann","Bo"],)"
       R"("snippet":"Hi.","tags":[],"has_audio":true,"state":"recording","imported":false})"},
      {"dictation without a length",
       json::write(
           HistoryEntry{2, 3, "dictation", "x", std::nullopt, std::nullopt, std::nullopt, false}),
       R"({"id":2,"created_ms":3,"kind":"dictation","text":"x","seconds":null,"language":null,)"
       R"("app":null,"fuzzy":false})"},
      {"dictation with everything",
       json::write(HistoryEntry{2, 3, "dictation", "x", 4.5, "de", "Editor", true}),
       R"({"id":2,"created_ms":3,"kind":"dictation","text":"x","seconds":4.5,"language":"de",)"
       R"("app":"Editor","fuzzy":true})"},
      {"a not-finite length is null",
       json::write(HistoryEntry{0, 0, "dictation", "", NAN, std::nullopt, std::nullopt, false}),
       R"({"id":0,"created_ms":0,"kind":"dictation","text":"","seconds":null,"language":null,)"
       R"("app":null,"fuzzy":false})"},
      {"to-do row is one flat object", json::write(row),
       R"({"note_id":9,"note_title":"Weekly","note_created_ms":1700000000000,"source":"ai",)"
       R"("key":"send the deck","task":"Send the deck","owner":"Bo","due":"Friday",)"
       R"("done":false,"done_ms":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

TEST(Rows, EnumerationsWriteTheirNames) {
  EXPECT_EQ(json::write(std::vector<NoteState>{NoteState::recording, NoteState::unprocessed,
                                               NoteState::recovering, NoteState::partial,
                                               NoteState::done}),
            R"(["recording","unprocessed","recovering","partial","done"])");
  EXPECT_EQ(json::write(std::vector<NoteStage>{NoteStage::queued, NoteStage::starting,
                                               NoteStage::sending, NoteStage::speakers}),
            R"(["queued","starting","sending","speakers"])");
}

// Matching is by exact case, so "MINE" fails although "mine" reads. The column in the failure is
// that of the closing quote: "theirs" with its quotes is 8 characters, hence column 8.
TEST(Rows, SourceIsReadExactly) {
  struct Case {
    std::string_view input;
    std::optional<Source> source;
    std::string_view error;
  };
  const Case cases[] = {
      {R"("ai")", Source::ai, ""},
      {R"("mine")", Source::mine, ""},
      {R"("MINE")", std::nullopt,
       "unknown variant `MINE`, expected `ai` or `mine` at line 1 column 6"},
      {R"("theirs")", std::nullopt,
       "unknown variant `theirs`, expected `ai` or `mine` at line 1 column 8"},
      {"1", std::nullopt, "invalid type: integer `1`, expected a string at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = json::parse<Source>(c.input);
    // A set source means the input must read; nullopt means it must fail with exactly c.error. The
    // ASSERT comes before the result is used, and a failed one leaves the test body, so later
    // cases are not run.
    if (c.source) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.source);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesko
