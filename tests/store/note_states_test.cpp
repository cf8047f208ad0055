/*
 * Checks the store functions that pick notes by state, server session, pending summary job, date
 * and word count, against a SQLite file the fixture makes for each test. Notes go in through the
 * store's own insert with chosen dates and states, and the function under test then runs on the
 * same History. A second, raw connection reads states back or spoils rows in ways the store's own
 * calls are not used for here. Results are mostly compared as whole id lists, so a wrong order
 * fails as surely as a wrong member.
 */
#include "store/note_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes_fixture.h"
#include "store/text_rules.h"

namespace vesko::store {
namespace {

using testing::RawDb;
using testing::seg;
using testing::summary_of;
using testing::titled;

// Gives n different words joined by single spaces: words(3) is "w0 w1 w2" and words(0) is empty.
// There is no space at either end, so texts put side by side need a separator or their border
// words merge into one.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

class NoteStatesTest : public testing::NotesFixture {
 protected:
  std::int64_t note(std::int64_t created_ms, NoteState state,
                    std::optional<std::string> audio = std::nullopt) {
    Note n = titled("t");
    n.created_ms = created_ms;
    n.state = state;
    n.audio_path = std::move(audio);
    return insert(n);
  }
  // Reads the column over a connection of its own, so it sees what was committed to the file and
  // is not touched by an authorizer set on h.
  std::string state_of(std::int64_t id) {
    RawDb db(h.path());
    return db.one("SELECT state FROM notes WHERE id = " + std::to_string(id));
  }
};

TEST_F(NoteStatesTest, StaleRecordingsBeforeTheCutOffBecomeUnprocessed) {
  auto old_rec = note(100, NoteState::recording, "/n/a.wav");
  // Created exactly at the cut-off of 200, which is exclusive, so this note must stay as it is.
  auto at_cut = note(200, NoteState::recording);
  // Older than the cut-off, yet left alone: the state decides as well as the age.
  auto recovering = note(50, NoteState::recovering, "/n/r.wav");
  ASSERT_TRUE(set_server_session(h, old_rec, std::string("sess-1")).ok());

  auto settled = settle_stale_recordings(h, 200);
  ASSERT_TRUE(settled.ok()) << settled.error();
  ASSERT_EQ(settled->size(), 1u);
  EXPECT_EQ(settled->front().id, old_rec);
  EXPECT_EQ(settled->front().audio_path, "/n/a.wav");
  EXPECT_EQ(settled->front().server_session, "sess-1");
  EXPECT_EQ(state_of(old_rec), "unprocessed");
  EXPECT_EQ(state_of(at_cut), "recording");
  EXPECT_EQ(state_of(recovering), "recovering");

  auto unprocessed = unprocessed_notes(h);
  ASSERT_TRUE(unprocessed.ok());
  EXPECT_EQ(*unprocessed, (std::vector<std::int64_t>{old_rec}));
  auto rec = recovering_notes(h);
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->size(), 1u);
  EXPECT_EQ(rec->front().id, recovering);
  EXPECT_FALSE(rec->front().server_session);
}

TEST_F(NoteStatesTest, AFailingSettleLeavesTheNotesRecording) {
  auto id = note(1, NoteState::recording);
  // SQLite asks the authorizer while it compiles a statement, so an UPDATE of notes is refused
  // before it can change a row.
  deny([](int action, const std::string& table, const std::string&) {
    return action == SQLITE_UPDATE && table == "notes";
  });
  EXPECT_FALSE(settle_stale_recordings(h, 10).ok());
  // The fixture has no call that removes the authorizer, so a rule that refuses nothing takes the
  // place of the failing one.
  deny([](int, const std::string&, const std::string&) { return false; });
  EXPECT_EQ(state_of(id), "recording");
}

TEST_F(NoteStatesTest, ListsComeOldestFirstAndUnprocessedNeedARecording) {
  // The newer note is inserted first and gets the lower id, so the expected {a, b} can only come
  // from sorting by date.
  auto b = note(20, NoteState::unprocessed, "/b.wav");
  auto a = note(10, NoteState::unprocessed, "/a.wav");
  note(5, NoteState::unprocessed);
  note(1, NoteState::partial, "/p.wav");
  EXPECT_EQ(unprocessed_notes(h).value_or(std::vector<std::int64_t>{}),
            (std::vector<std::int64_t>{a, b}));
}

TEST_F(NoteStatesTest, ServerSessionsOfFinishedNotes) {
  auto done = note(1, NoteState::done);
  auto rec = note(2, NoteState::recording);
  auto recovering = note(3, NoteState::recovering);
  auto partial = note(4, NoteState::partial);
  // All four get a session, which leaves the state as the only thing that can keep a note out of
  // the list.
  for (auto id : {done, rec, recovering, partial})
    ASSERT_TRUE(set_server_session(h, id, "s" + std::to_string(id)).ok());
  auto with = notes_with_server_session(h);
  ASSERT_TRUE(with.ok()) << with.error();
  std::vector<IdText> want{{done, "s" + std::to_string(done)},
                           {partial, "s" + std::to_string(partial)}};
  EXPECT_EQ(*with, want);
  ASSERT_TRUE(set_server_session(h, done, std::nullopt).ok());
  EXPECT_EQ(notes_with_server_session(h)->size(), 1u);
}

TEST_F(NoteStatesTest, APendingSummaryIdIsClearedOnlyWhileItIsTheSame) {
  auto id = note(1, NoteState::done);
  ASSERT_TRUE(set_summary_server_id(h, id, "job-2").ok());
  // An id that doesn't match is no error: the call reports ok and the stored "job-2" stays.
  ASSERT_TRUE(clear_summary_server_id(h, id, "job-1").ok());
  EXPECT_EQ(notes_with_pending_summary(h).value_or(std::vector<IdText>{}),
            (std::vector<IdText>{{id, "job-2"}}));
  EXPECT_TRUE(load(id).summary_pending);
  ASSERT_TRUE(clear_summary_server_id(h, id, "job-2").ok());
  EXPECT_TRUE(notes_with_pending_summary(h)->empty());
}

TEST_F(NoteStatesTest, NotesWithoutSummaryNeedFortyWords) {
  // Splits the words over two turns, so the limit is met only by their sum: 39 becomes 19 and 20,
  // 40 becomes 20 and 20.
  auto note_of = [&](std::int64_t created, int n_words, std::optional<NoteSummary> summary) {
    Note n = titled("t");
    n.created_ms = created;
    n.segments = {seg("A", words(n_words / 2)), seg("B", words(n_words - n_words / 2))};
    n.summary = std::move(summary);
    return insert(n);
  };
  note_of(1, 39, std::nullopt);
  auto forty = note_of(2, 40, std::nullopt);
  // This summary has a title but an empty text, and still counts as no summary.
  auto blank_summary = note_of(3, 50, summary_of(""));
  note_of(4, 50, summary_of("written"));
  auto pending = note_of(5, 50, std::nullopt);
  ASSERT_TRUE(set_summary_server_id(h, pending, "job").ok());

  Note imported = titled("imported");
  imported.created_ms = 6;
  imported.imported = "talk.txt";
  // An imported note is judged by its own notes: 20 and 20 words across a blank line reach the
  // forty without a single turn.
  imported.my_notes = words(20) + "\n\n" + words(20);
  auto plain = insert(imported);
  Note recorded = titled("my notes of a recorded note don't count");
  recorded.created_ms = 7;
  recorded.my_notes = words(60);
  insert(recorded);
  Note cjk = titled("cjk");
  cjk.created_ms = 8;
  cjk.segments = {seg(std::nullopt, "")};
  // Forty ideographs in a row without a space: one spaced word plus forty characters make 41 by
  // the rule of count_words.
  for (int i = 0; i < 40; ++i) cjk.segments[0].text += "\u4f1a";
  auto ideographs = insert(cjk);
  // A summary spoilt by hand reads as none, and the note can still be written.
  auto spoilt = note_of(9, 50, summary_of("written"));
  {
    RawDb db(h.path());
    db.exec("UPDATE notes SET summary = 'not json' WHERE id = " + std::to_string(spoilt));
    db.exec("UPDATE notes SET title = 'renamed' WHERE id = " + std::to_string(spoilt));
  }

  auto ids = notes_without_summary(h);
  ASSERT_TRUE(ids.ok()) << ids.error();
  // Newest first, by creation times 9, 8, 6, 3 and 2.
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{spoilt, ideographs, plain, blank_summary, forty}));
}

// The forty words are read from as little of the body as holds them: the answers are those of
// counting the whole transcript, where the limit falls at a turn's end, inside a long turn, or
// inside a character the reading cut.
TEST_F(NoteStatesTest, FortyWordsCountTheSameFromTheFirstTurns) {
  // Appends n turns of one word to a copy of `before`. Nested, as in the case with empty turns, it
  // gives 2 empty turns and then 20 and 20 of one word: 42 turns, 40 words.
  auto one_word_turns = [](int n, std::vector<Segment> before = {}) {
    for (int i = 0; i < n; ++i) before.push_back(seg("A", "w" + std::to_string(i)));
    return before;
  };
  // Space the ideographic space fills, three bytes each: the steps of the reading meet it in
  // the middle of one, whose first bytes alone must not count as one more word.
  std::string wide_spaces;
  for (int i = 0; i < 4000; ++i) wide_spaces += "\u3000";
  const std::string spaces(6000, ' ');
  struct Case {
    const char* name;
    std::vector<Segment> turns;
    std::string my_notes;  // before the turns in the body, counted in no case
    bool listed;
  } cases[] = {
      {"39 turns of one word", one_word_turns(39), "", false},
      {"40 turns of one word", one_word_turns(40), "", true},
      {"40 turns, empty ones among them",
       one_word_turns(20, one_word_turns(20, {seg("A", ""), seg("B", "")})), "", true},
      {"a first turn of thousands of words", {seg("A", words(20000))}, "", true},
      {"39 words in a long first turn", {seg("A", words(39) + wide_spaces)}, "", false},
      {"39 words at both ends of a long first turn",
       {seg("A", words(20) + wide_spaces + spaces + words(19))},
       "",
       false},
      {"40 words at both ends of a long first turn",
       {seg("A", words(20) + wide_spaces + spaces + words(20))},
       "",
       true},
      {"a long first turn, then one word short", one_word_turns(29, {seg("A", words(10) + spaces)}),
       "", false},
      {"a long first turn, then the last word", one_word_turns(30, {seg("A", words(10) + spaces)}),
       "", true},
      {"a long turn one word short after others",
       {seg("A", "one"), seg("B", "two"), seg("A", words(37) + wide_spaces)},
       "",
       false},
      {"long notes before 39 words", one_word_turns(39), words(3000), false},
      {"long notes before 40 words", one_word_turns(40), words(3000), true},
  };
  // Filled from the front because created_ms rises with each case, which gives the newest-first
  // order the query answers in.
  std::vector<std::int64_t> listed;
  std::int64_t created = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What counting the whole transcript answers.
    ASSERT_EQ(count_words(c.turns) >= kMinSummaryWords, c.listed);
    Note n = titled(c.name);
    n.created_ms = ++created;
    n.segments = c.turns;
    n.my_notes = c.my_notes;
    const auto id = insert(n);
    if (c.listed) listed.insert(listed.begin(), id);
  }
  auto ids = notes_without_summary(h);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(*ids, listed);

  // A body gone from the full-text table (a damaged file) leaves its note without turns to
  // read, and the other notes are still found.
  RawDb(h.path()).exec("DELETE FROM notes_fts WHERE rowid = " + std::to_string(listed.front()));
  // The note that lost its body was the front one, the newest listed, so only that id leaves the
  // expected list.
  listed.erase(listed.begin());
  ids = notes_without_summary(h);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(*ids, listed);
}

TEST(CountWords, SpacedWordsAndScriptsWithoutSpaces) {
  struct Case {
    const char* text;
    std::uint64_t words;
  };
  // A run of ideographs is one spaced word and one more for each character.
  Case cases[] = {{"", 0},
                  {"  one two\tthree ", 3},
                  {"\u4f1a\u8b70", 3},
                  {"\u3072\u3089 x", 4},
                  {"\ud55c\uad6d", 3},
                  {"\u4f1a\u8b70 ok", 4},
                  {"\u00e9t\u00e9 \u0416", 2}};
  // Traced: two ideographs give 1 + 2 = 3, and " ok" after them adds one spaced word for 4.
  // Accented Latin and Cyrillic letters earn nothing per character, so the last case is just its 2
  // spaced words.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_words({seg(std::nullopt, c.text)}), c.words);
  }
  // Turns are counted apart and summed, 2 + 1. Speaker names add nothing.
  EXPECT_EQ(count_words({seg(std::nullopt, "a b"), seg("S", "c")}), 3u);
}

TEST_F(NoteStatesTest, CountBeforeLeavesOutNotesBeingRecorded) {
  note(100, NoteState::done);
  note(200, NoteState::partial);
  note(50, NoteState::recording);
  // The fallback 9 equals none of the expected counts, so an error can't pass for an answer.
  // Without a bound the done and the partial note count, and the one being recorded doesn't.
  EXPECT_EQ(count_notes_before(h, std::nullopt).value_or(9), 2u);
  // The bound is exclusive: the note at 200 drops out, and the one at 50 is in range but still
  // being recorded.
  EXPECT_EQ(count_notes_before(h, 200).value_or(9), 1u);
  EXPECT_EQ(count_notes_before(h, 100).value_or(9), 0u);
}

}  // namespace
}  // namespace vesko::store
