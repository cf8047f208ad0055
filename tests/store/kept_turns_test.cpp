#include "store/kept_turns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "notes_fixture.h"
#include "records/summary.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/note_states.h"
#include "store/queries.h"

namespace vesko::store {
namespace {

using testing::NotesFixture;
using testing::RawDb;
using testing::seg;
namespace fs = std::filesystem;

void expect_same_turns(const std::vector<Segment>& got, const std::vector<Segment>& want,
                       const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].speaker, want[i].speaker) << what << " turn " << i;
    EXPECT_EQ(got[i].text, want[i].text) << what << " turn " << i;
    EXPECT_EQ(got[i].start, want[i].start) << what << " turn " << i;
    EXPECT_EQ(got[i].end, want[i].end) << what << " turn " << i;
  }
}

class KeptTurnsTest : public NotesFixture {};

// A transcript reads back as it was written, turn by turn, though it is stored only in the
// note's searchable text: whatever its turns say, and after every kind of change that moves where
// they stand in that text.
TEST_F(KeptTurnsTest, ATranscriptReadsBackAsWrittenAfterEveryChange) {
  struct Case {
    const char* what;
    std::vector<Segment> turns;
  };
  const Case cases[] = {
      {"no turns", {}},
      {"one empty turn", {seg(std::nullopt, "")}},
      {"speakers named, none and empty",
       {seg("Ana", "hello there", 0.25, 1.5), seg(std::nullopt, "hm", 1.5, 2),
        seg("", "who", 3, 3.125), seg("Ana", "again", 1e6, 1e6 + 0.1)}},
      {"empty turns between, spaces and line feeds in the texts",
       {seg("Bo", ""), seg("Bo", "  two  spaces "), seg("Cy", ""), seg("Cy", "a\nb\n"),
        seg("Bo", "")}},
      {"characters of every length",
       {seg("Zoë", "café \xe2\x80\x94 \xf0\x9f\x98\x80 na\xc3\xafve"),
        seg("\xe5\xbc\xa0", "\xe4\xbd\xa0\xe5\xa5\xbd")}},
  };
  for (const auto& c : cases) {
    Note n;
    n.created_ms = 1000;
    n.title = "Weekly";
    n.segments = c.turns;
    const std::int64_t id = insert(n);
    expect_same_turns(load(id).segments, c.turns, std::string(c.what) + ", written");
    {
      RawDb db(h.path());
      EXPECT_EQ(db.one("SELECT segments FROM notes WHERE id = " + std::to_string(id)), "")
          << c.what;
    }
    NotePatch longer;
    longer.title = "A much longer title, with \xc3\xa9 in it";
    longer.tags = std::vector<std::string>{"finance", "q3"};
    longer.myNotes = "my own notes\nover two lines";
    got(patch_note(h, id, longer));
    expect_same_turns(load(id).segments, c.turns, std::string(c.what) + ", title and notes");
    auto summarized = update_note(h, id, [](Note& note) {
      note.summary = testing::summary_of("What was decided");
      note.summary->action_items.push_back(testing::action("Send the plan"));
    });
    got(summarized);
    expect_same_turns(load(id).segments, c.turns, std::string(c.what) + ", summary");
  }
}

TEST_F(KeptTurnsTest, ATurnAddedRenamedOrTakenAwayIsReadAsChanged) {
  Note n;
  n.created_ms = 1;
  n.segments = {seg("Kim", "first"), seg("Sam", "second", 2, 3)};
  const std::int64_t id = insert(n);
  std::vector<Segment> want = n.segments;
  got(update_note(h, id, [](Note& note) { note.segments.push_back(seg("Kim", "third", 4, 5)); }));
  want.push_back(seg("Kim", "third", 4, 5));
  expect_same_turns(load(id).segments, want, "added");
  got(rename_note_speaker(h, id, "Kim", "Kimberly", nullptr));
  want[0].speaker = want[2].speaker = "Kimberly";
  expect_same_turns(load(id).segments, want, "renamed");
  got(update_note(h, id, [](Note& note) { note.segments.erase(note.segments.begin()); }));
  want.erase(want.begin());
  expect_same_turns(load(id).segments, want, "taken away");
}

// A layout that doesn't fit the note's text (a damaged file) reads as no turns, like a damaged
// transcript column, and the note is then not changed, so what is stored is never replaced.
// Nor is it offered for a summary: the reading of its first words finds no turns either.
TEST_F(KeptTurnsTest, ALayoutThatDoesNotFitReadsAsNoTurnsAndTheNoteIsKept) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += " word";
  Note n;
  n.created_ms = 1;
  n.title = "Kept";
  n.segments = {seg("Ana", "hello" + words), seg("Bo", "there" + words)};
  const std::int64_t id = insert(n);
  const std::string damage[] = {
      "bytes = x'00000000FFFFFF00FFFFFF7F'",  // past the end of the text
      "bytes = x'0000'",                      // not whole numbers
      "who = x'0100000009000000'",            // a speaker the note doesn't have
      "times = x'00'",
  };
  const std::string row = " WHERE note_id = " + std::to_string(id);
  for (const auto& d : damage) {
    {
      RawDb db(h.path());
      db.exec("CREATE TABLE good AS SELECT * FROM turn_layout" + row);
      db.exec("UPDATE turn_layout SET " + d + row);
    }
    EXPECT_TRUE(load(id).segments.empty()) << d;
    EXPECT_EQ(notes_without_summary(h).value_or(std::vector<std::int64_t>{-1}),
              std::vector<std::int64_t>{})
        << d;
    NotePatch p;
    p.title = "Changed";
    EXPECT_FALSE(patch_note(h, id, p).ok()) << d;
    RawDb db(h.path());
    EXPECT_EQ(db.one("SELECT title FROM notes WHERE id = " + std::to_string(id)), "Kept") << d;
    db.exec("DELETE FROM turn_layout" + row +
            "; INSERT INTO turn_layout SELECT * FROM good;"
            "DROP TABLE good");
    EXPECT_EQ(load(id).segments.size(), 2u) << d;
    EXPECT_EQ(notes_without_summary(h).value_or(std::vector<std::int64_t>{}),
              std::vector<std::int64_t>{id})
        << d;
  }
}

}  // namespace
}  // namespace vesko::store
