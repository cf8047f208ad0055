#include "store/note_edits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "notes_fixture.h"
#include "store/bookmark_ops.h"
#include "store/text_rules.h"
#include "store/todo_ops.h"
#include "store/todos.h"

namespace vesko::store {
namespace {

using testing::action;
using testing::RawDb;
using testing::seg;
using testing::summary_of;
using testing::titled;

using Strings = std::vector<std::string>;

class NoteEditsTest : public testing::NotesFixture {
 protected:
  std::string body(std::int64_t id) {
    RawDb db(h.path());
    return db.one("SELECT body FROM notes_fts WHERE rowid = " + std::to_string(id));
  }
};

TEST_F(NoteEditsTest, UpdateOfAMissingNoteIsNothingAndChangesNothing) {
  auto id = insert(titled("kept"));
  bool called = false;
  auto r = update_note(h, id + 1, [&](Note&) { called = true; });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(called);
  EXPECT_EQ(load(id).title, "kept");
}

TEST_F(NoteEditsTest, UpdateWritesTheChangeNormalisedAndReindexes) {
  Note n = titled("Before");
  n.created_ms = 77;
  auto id = insert(n);
  RawDb db(h.path());
  db.exec(
      "UPDATE notes SET imported = 'talk.txt', import_hash = 'abc', "
      "summary_server_id = 'job', server_session = 'sess' WHERE id = " +
      std::to_string(id));

  Note changed = got(update_note(h, id, [](Note& n) {
    n.title = "Quarterly plan";
    n.seconds = 90.5;
    n.segments = {seg("Ana", "hello there", 0, 2)};
    n.my_notes = "mine";
    n.tags = {"#Big Idea", "big-idea", "Other"};
    for (int i = 0; i < 250; ++i)
      n.bookmarks.push_back(Bookmark{static_cast<std::uint32_t>(i + 1), 250.0 - i, ""});
    n.audio_path = "/n/a.wav";
    n.transcript_path = "/n/a.md";
    n.error = "remark";
    NoteSummary s = summary_of("text");
    s.suggested_tags = {"Other", "fresh"};
    n.summary = s;
    n.state = NoteState::partial;
    n.created_ms = 1;  // never written
  }));
  EXPECT_EQ(changed.tags, (Strings{"big-idea", "other"}));
  ASSERT_EQ(changed.bookmarks.size(), 200u);
  EXPECT_EQ(changed.bookmarks.front().at, 1.0);
  EXPECT_EQ(changed.bookmarks.back().at, 200.0);
  EXPECT_EQ(changed.summary->suggested_tags, (Strings{"fresh"}));

  Note stored = load(id);
  EXPECT_EQ(stored.title, "Quarterly plan");
  EXPECT_EQ(stored.seconds, 90.5);
  ASSERT_EQ(stored.segments.size(), 1u);
  EXPECT_EQ(stored.my_notes, "mine");
  EXPECT_EQ(stored.tags, (Strings{"big-idea", "other"}));
  EXPECT_EQ(stored.bookmarks.size(), 200u);
  EXPECT_EQ(stored.audio_path, "/n/a.wav");
  EXPECT_EQ(stored.transcript_path, "/n/a.md");
  EXPECT_EQ(stored.error, "remark");
  EXPECT_EQ(stored.summary->suggested_tags, (Strings{"fresh"}));
  EXPECT_EQ(stored.state, NoteState::partial);
  EXPECT_EQ(db.one("SELECT created_ms, imported, import_hash, summary_server_id, server_session "
                   "FROM notes"),
            "77|talk.txt|abc|job|sess");
  EXPECT_NE(body(id).find("Quarterly plan"), std::string::npos);
  EXPECT_NE(body(id).find("hello there"), std::string::npos);
}

TEST_F(NoteEditsTest, AColumnThatDoesNotReadIsNeverWrittenOver) {
  struct Case {
    const char* column;
    const char* raw;
    const char* what;
  };
  const Case cases[] = {
      {"segments", R"([{"speaker":"A","start":1e999,"end":2,"text":"the whole meeting"}])",
       "transcript"},
      {"tags", R"(["a",7])", "tags"},
      {"summary", R"({"summary":)", "summary"},
      {"bookmarks", R"([{"id":1,"at":"soon"}])", "bookmarks"},
  };
  using Edit = std::function<Result<std::optional<Note>>(std::int64_t)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"update",
       [&](std::int64_t id) { return update_note(h, id, [](Note& n) { n.title = "x"; }); }},
      {"patch",
       [&](std::int64_t id) {
         NotePatch p;
         p.addTags = Strings{"new"};
         return patch_note(h, id, p);
       }},
      {"bookmark", [&](std::int64_t id) { return add_bookmark(h, id, 3.0, "here"); }},
  };
  for (const Case& c : cases) {
    for (const auto& [edit_name, edit] : edits) {
      SCOPED_TRACE(std::string(c.column) + " / " + edit_name);
      Note n = titled("Kept");
      n.segments = {seg("A", "hello")};
      auto id = insert(n);
      RawDb db(h.path());
      const std::string where = " WHERE id = " + std::to_string(id);
      db.exec(std::string("UPDATE notes SET ") + c.column + " = '" + c.raw + "'" + where);
      const std::string before =
          db.one("SELECT title, segments, tags, summary, bookmarks FROM notes" + where);

      auto r = edit(id);
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.what), std::string::npos) << r.error();
      EXPECT_EQ(db.one("SELECT title, segments, tags, summary, bookmarks FROM notes" + where),
                before);
      EXPECT_EQ(db.one(std::string("SELECT ") + c.column + " FROM notes" + where), c.raw);
    }
  }
}

TEST_F(NoteEditsTest, AFailedUpdateRollsBack) {
  auto id = insert(titled("Before"));
  deny([](int action, const std::string& table, const std::string&) {
    return action == SQLITE_INSERT && table == "notes_fts";
  });
  auto r = update_note(h, id, [](Note& n) { n.title = "After"; });
  EXPECT_FALSE(r.ok());
  deny([](int, const std::string&, const std::string&) { return false; });
  EXPECT_EQ(load(id).title, "Before");
  EXPECT_NE(body(id).find("Before"), std::string::npos);
}

TEST_F(NoteEditsTest, TagsWithControlCharactersAreRefusedAndTheNoteKept) {
  Note n = titled("t");
  n.tags = {"kept"};
  auto id = insert(n);
  const std::string nul("a\0b", 3);
  for (const Strings& bad : {Strings{nul}, Strings{"ok", "bell\x07"}, Strings{"esc\x1b[31m"},
                             Strings{"c1\xc2\x85x\xc2\x9b"}, Strings{"\xff\xfe"}}) {
    for (bool add : {false, true}) {
      NotePatch p;
      (add ? p.addTags : p.tags) = bad;
      auto r = patch_note(h, id, p);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), kTagControlText);
    }
  }
  EXPECT_EQ(load(id).tags, (Strings{"kept"}));
  // White space between words is what cleaning joins with "-", not a fault.
  NotePatch spaced;
  spaced.addTags = Strings{"big\tidea\nnow"};
  EXPECT_EQ(got(patch_note(h, id, spaced)).tags, (Strings{"kept", "big-idea-now"}));
}

TEST_F(NoteEditsTest, PatchAppliesEachMemberInOrder) {
  struct Case {
    const char* name;
    Strings tags;
    std::optional<Strings> suggested;  // none: the note has no summary
    NotePatch patch;
    Strings want_tags;
    std::optional<Strings> want_suggested;
  };
  auto patch = [](auto fill) {
    NotePatch p;
    fill(p);
    return p;
  };
  Strings twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("t" + std::to_string(i));
  Strings twenty_one = twenty;
  twenty_one.push_back("t20");
  Case cases[] = {
      {"tags replace",
       {"a"},
       std::nullopt,
       patch([](NotePatch& p) {
         p.tags = Strings{"#New One", "x"};
       }),
       {"new-one", "x"},
       std::nullopt},
      {"added past twenty keep the first twenty", twenty, std::nullopt, patch([](NotePatch& p) {
         p.addTags = Strings{"t20", "T3"};
       }),
       twenty, std::nullopt},
      {"tags then added",
       {"a"},
       std::nullopt,
       patch([](NotePatch& p) {
         p.tags = Strings{"b"};
         p.addTags = Strings{"B", "c"};
       }),
       {"b", "c"},
       std::nullopt},
      {"removed after normalising",
       {"big-idea", "keep"},
       std::nullopt,
       patch([](NotePatch& p) { p.removeTags = Strings{"#Big Idea"}; }),
       {"keep"},
       std::nullopt},
      {"suggestions without summary change nothing",
       {"a"},
       std::nullopt,
       patch([](NotePatch& p) { p.suggestedTags = Strings{"x"}; }),
       {"a"},
       std::nullopt},
      {"an empty suggestion list clears them",
       {},
       Strings{"x", "y"},
       patch([](NotePatch& p) { p.suggestedTags = Strings{}; }),
       {},
       Strings{}},
      {"suggestions keep their own order",
       {},
       Strings{"x", "y", "z"},
       patch([](NotePatch& p) {
         p.suggestedTags = Strings{"z", "X"};
       }),
       {},
       Strings{"x", "z"}},
      {"accepting a suggestion takes it out of them",
       {},
       Strings{"x", "y"},
       patch([](NotePatch& p) { p.addTags = Strings{"y"}; }),
       {"y"},
       Strings{"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = titled("t");
    n.tags = c.tags;
    if (c.suggested) {
      n.summary = summary_of("s");
      n.summary->suggested_tags = *c.suggested;
    }
    auto id = insert(n);
    Note patched = got(patch_note(h, id, c.patch));
    Note stored = load(id);
    for (const Note* x : {&patched, &stored}) {
      EXPECT_EQ(x->tags, c.want_tags);
      ASSERT_EQ(x->summary.has_value(), c.want_suggested.has_value());
      if (c.want_suggested) {
        EXPECT_EQ(x->summary->suggested_tags, *c.want_suggested);
      }
    }
  }
}

TEST_F(NoteEditsTest, PatchTitleAndMyNotes) {
  Note n = titled("Old");
  n.bookmarks = {Bookmark{1, 5, "mark"}};
  n.state = NoteState::partial;
  auto id = insert(n);

  NotePatch p;
  p.title = "  Fresh title \t";
  p.myNotes = "  spaced  ";
  got(patch_note(h, id, p));
  Note stored = load(id);
  EXPECT_EQ(stored.title, "Fresh title");
  EXPECT_EQ(stored.my_notes, "  spaced  ");
  EXPECT_EQ(stored.bookmarks.size(), 1u);
  EXPECT_EQ(stored.state, NoteState::partial);
  EXPECT_NE(body(id).find("Fresh title"), std::string::npos);

  p = NotePatch{};
  p.title = std::string(250, 'x');
  p.myNotes = std::string(200005, 'y');
  got(patch_note(h, id, p));
  stored = load(id);
  EXPECT_EQ(stored.title, std::string(200, 'x'));
  EXPECT_EQ(stored.my_notes.size(), 200000u);

  p = NotePatch{};
  p.title = "   ";
  EXPECT_EQ(got(patch_note(h, id, p)).title, "");
  EXPECT_FALSE(patch_note(h, id + 1, p)->has_value());
}

class RenameTest : public NoteEditsTest {
 protected:
  struct Call {
    std::int64_t note_id;
    std::string from, to;
    std::int64_t now_ms;
  };

  VoiceRename recorder(bool deleted = false) {
    return [this, deleted](sqlite3*, std::int64_t id, const std::string& from,
                           const std::string& to, std::int64_t now) -> Result<bool> {
      calls.push_back(Call{id, from, to, now});
      return deleted;
    };
  }

  std::vector<Call> calls;
};

TEST_F(RenameTest, RenamesWholeNamesInSegmentsSummaryAndTitleOnly) {
  Note n = titled("Sam and Samantha sync");
  n.segments = {seg("Sam", "hi"), seg("Samantha", "hello"), seg("sam", "hey"),
                seg(std::nullopt, "Sam said")};
  n.summary = summary_of("Sam's idea won over Samantha.");
  n.summary->key_points = {"Ask Sam"};
  n.my_notes = "Sam owes me lunch";
  n.tags = {"sam"};
  n.bookmarks = {Bookmark{1, 3, "Sam laughs"}};
  auto id = insert(n);

  Note renamed = got(rename_note_speaker(h, id, "Sam", "Alex", recorder()));
  Note stored = load(id);
  for (const Note* x : {&renamed, &stored}) {
    EXPECT_EQ(x->segments[0].speaker, "Alex");
    EXPECT_EQ(x->segments[1].speaker, "Samantha");
    EXPECT_EQ(x->segments[2].speaker, "sam");
    EXPECT_FALSE(x->segments[3].speaker.has_value());
    EXPECT_EQ(x->segments[3].text, "Sam said");
    EXPECT_EQ(x->summary->summary, "Alex's idea won over Samantha.");
    EXPECT_EQ(x->summary->key_points, (Strings{"Ask Alex"}));
    EXPECT_EQ(x->title, "Alex and Samantha sync");
    EXPECT_EQ(x->my_notes, "Sam owes me lunch");
    EXPECT_EQ(x->tags, (Strings{"sam"}));
    EXPECT_EQ(x->bookmarks[0].label, "Sam laughs");
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].note_id, id);
  EXPECT_EQ(calls[0].from, "Sam");
  EXPECT_EQ(calls[0].to, "Alex");
  EXPECT_GT(calls[0].now_ms, 0);
  EXPECT_NE(body(id).find("Alex"), std::string::npos);
}

TEST_F(RenameTest, RenamingOntoAUsedNameMergesTheSpeakers) {
  Note n = titled("t");
  n.segments = {seg("Speaker 1", "a"), seg("Ana", "b"), seg("Speaker 1", "c")};
  auto id = insert(n);
  got(rename_note_speaker(h, id, "Speaker 1", "Ana", recorder()));
  EXPECT_EQ(distinct_speakers(load(id).segments), (Strings{"Ana"}));
}

TEST_F(RenameTest, ATickedActionItemStaysTickedUnderItsNewKey) {
  Note n = titled("t");
  n.segments = {seg("Sam", "x")};
  n.summary = summary_of("s");
  n.summary->action_items = {action("Sam sends the deck"), action("Book a room")};
  auto id = insert(n);
  got(set_todo_done(h, id, Source::ai, todo_key("Sam sends the deck"), true, 500));

  Note renamed = got(rename_note_speaker(h, id, "Sam", "Alex", recorder()));
  ASSERT_EQ(renamed.todos.size(), 2u);
  EXPECT_EQ(renamed.todos[0].task, "Alex sends the deck");
  EXPECT_EQ(renamed.todos[0].key, "alex sends the deck");
  EXPECT_TRUE(renamed.todos[0].done);
  EXPECT_EQ(renamed.todos[0].done_ms, 500);
  EXPECT_FALSE(renamed.todos[1].done);
  EXPECT_EQ(load(id).todos[0].done_ms, 500);
}

TEST_F(RenameTest, TheReturnedNoteShowsTheVoicesReadAgain) {
  auto id = insert(titled("t"));
  auto rename = [](sqlite3* db, std::int64_t note, const std::string&, const std::string& to,
                   std::int64_t now) -> Result<bool> {
    STORE_CHECK(run(db,
                    "INSERT INTO note_voices (note_id, speaker, label, seconds, embedding, "
                    "named_ms) VALUES (?1, ?2, 'Speaker 1', 9, x'00', ?3)",
                    note, to, now));
    return false;
  };
  Note renamed = got(rename_note_speaker(h, id, "Speaker 1", "Ana", rename));
  ASSERT_EQ(renamed.voices.size(), 1u);
  EXPECT_EQ(renamed.voices[0].speaker, "Ana");
  EXPECT_TRUE(renamed.voices[0].named);
}

TEST_F(RenameTest, AFailingVoiceRenameRollsTheWholeRenameBack) {
  Note n = titled("Sam");
  n.segments = {seg("Sam", "x")};
  auto id = insert(n);
  auto failing = [](sqlite3* db, std::int64_t, const std::string&, const std::string&,
                    std::int64_t) -> Result<bool> {
    STORE_CHECK(exec(db, "UPDATE notes SET my_notes = 'touched'"));
    return err("voices broke");
  };
  auto r = rename_note_speaker(h, id, "Sam", "Alex", failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "voices broke");
  Note stored = load(id);
  EXPECT_EQ(stored.segments[0].speaker, "Sam");
  EXPECT_EQ(stored.title, "Sam");
  EXPECT_EQ(stored.my_notes, "");
}

// The checkpoint after a rename runs only when voice rows were deleted.
TEST_F(RenameTest, ACheckpointFollowsOnlyWhenVoiceRowsWereDeleted) {
  Note n = titled("t");
  n.segments = {seg("Sam", "x")};
  auto id = insert(n);
  deny_checkpoint();
  {
    log::Capture capture("vesko_lib::history=warn");
    EXPECT_TRUE(rename_note_speaker(h, id, "Sam", "Alex", recorder(false)).ok());
    EXPECT_TRUE(capture.records().empty());
  }
  log::Capture capture("vesko_lib::history=warn");
  EXPECT_EQ(got(rename_note_speaker(h, id, "Alex", "Bo", recorder(true))).segments[0].speaker,
            "Bo");
  EXPECT_TRUE(capture.contains("history: clearing the log after renaming a speaker"));
  EXPECT_FALSE(rename_note_speaker(h, id + 1, "Bo", "Cy", recorder(true))->has_value());
  EXPECT_EQ(calls.size(), 2u);
}

class VoiceSaveTest : public NoteEditsTest {
 protected:
  VoiceStore writer(std::int64_t* kept = nullptr, bool fail = false) {
    return [this, kept, fail](sqlite3* db, std::int64_t id, std::int64_t kept_ms) -> Status {
      ++stores;
      if (kept) *kept = kept_ms;
      STORE_CHECK(run(db,
                      "INSERT INTO note_voices (note_id, speaker, label, seconds, embedding, "
                      "kept_ms) VALUES (?1, 'Speaker 1', 'Speaker 1', 9, x'00', ?2)",
                      id, kept_ms));
      if (fail) return err("store failed");
      return {};
    };
  }
  std::string voice_rows() {
    RawDb db(h.path());
    return db.one("SELECT count(*) FROM note_voices");
  }
  int stores = 0;
};

TEST_F(VoiceSaveTest, RecognitionOffStoresNothingAndOpensNoTransaction) {
  auto id = insert(titled("t"));
  RawDb other(h.path());
  other.exec("BEGIN IMMEDIATE");  // a transaction here would wait on this for 5 s
  EXPECT_TRUE(save_note_voices(
                  h, id, [] { return false; }, writer())
                  .ok());
  other.exec("ROLLBACK");
  EXPECT_EQ(stores, 0);
  EXPECT_EQ(voice_rows(), "0");
}

TEST_F(VoiceSaveTest, StoresForAnExistingNoteAndSkipsADeletedOne) {
  auto id = insert(titled("t"));
  std::int64_t kept = 0;
  ASSERT_TRUE(save_note_voices(
                  h, id, [] { return true; }, writer(&kept))
                  .ok());
  EXPECT_GT(kept, 0);
  EXPECT_EQ(voice_rows(), "1");
  EXPECT_EQ(wal_size(), 0u);  // the checkpoint after the commit
  ASSERT_TRUE(save_note_voices(
                  h, id + 1, [] { return true; }, writer())
                  .ok());
  EXPECT_EQ(stores, 1);
  EXPECT_EQ(voice_rows(), "1");
}

TEST_F(VoiceSaveTest, AFailingStoreRollsBack) {
  auto id = insert(titled("t"));
  auto r = save_note_voices(
      h, id, [] { return true; }, writer(nullptr, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "store failed");
  EXPECT_EQ(voice_rows(), "0");
}

class SummaryWriteTest : public NoteEditsTest {
 protected:
  std::vector<Segment> sent{seg("Speaker 1", "we agreed", 0, 2), seg("Speaker 2", "fine", 2, 3)};

  std::int64_t note_with(std::optional<NoteSummary> summary = std::nullopt) {
    Note n = titled("t");
    n.segments = sent;
    n.summary = std::move(summary);
    return insert(n);
  }
  void pending(std::int64_t id, const std::string& server_id) {
    RawDb db(h.path());
    db.exec("UPDATE notes SET summary_server_id = '" + server_id +
            "' WHERE id = " + std::to_string(id));
  }
};

TEST_F(SummaryWriteTest, TheTranscriptMatchRule) {
  auto changed = [&](auto edit) {
    auto s = sent;
    edit(s);
    return s;
  };
  auto nan_start = changed([](auto& s) { s[0].start = std::nan(""); });
  struct Case {
    const char* name;
    std::vector<Segment> now;
    std::vector<Segment> summarized;
    bool matches;
  };
  Case cases[] = {
      {"same", sent, sent, true},
      {"a speaker renamed", changed([](auto& s) { s[0].speaker = "Ana"; }), sent, true},
      {"text edited", changed([](auto& s) { s[1].text = "fine!"; }), sent, false},
      {"start moved", changed([](auto& s) { s[1].start = 2.5; }), sent, false},
      {"end moved", changed([](auto& s) { s[0].end = 1; }), sent, false},
      {"a turn more", changed([](auto& s) { s.push_back(seg(std::nullopt, "more")); }), sent,
       false},
      {"a start that is not a number, on both sides", nan_start, nan_start, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript_matches(c.now, c.summarized), c.matches);
  }
}

TEST_F(SummaryWriteTest, WrittenSummaryGoesOnlyIntoANoteWithoutOne) {
  struct Case {
    const char* name;
    std::optional<NoteSummary> existing;
    bool pending;
    bool edited;
    bool written;
  };
  Case cases[] = {
      {"no summary", std::nullopt, false, false, true},
      {"a blank summary text", summary_of("  "), false, false, true},
      {"a summary with text", summary_of("already"), false, false, false},
      {"one pending at the service", std::nullopt, true, false, false},
      {"the transcript edited meanwhile", std::nullopt, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = note_with(c.existing);
    if (c.pending) pending(id, "job");
    if (c.edited) {
      ASSERT_TRUE(update_note(h, id, [](Note& n) { n.segments[0].text = "no"; }).ok());
    }
    auto r = store_written_summary(h, id, summary_of("fresh"), sent);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->has_value(), c.written);
    Note stored = load(id);
    EXPECT_EQ(stored.summary && stored.summary->summary == "fresh", c.written);
  }
}

// An imported text without turns is summarized from its paragraphs, and matched by them.
TEST_F(SummaryWriteTest, AnImportedTextIsMatchedByItsParagraphs) {
  Note n = titled("");
  n.imported = "talk.txt";
  n.my_notes = "First part.\n\nSecond part.";
  auto id = insert(n);
  std::vector<Segment> paragraphs{seg(std::nullopt, "First part."),
                                  seg(std::nullopt, "Second part.")};
  std::vector<Segment> one = {paragraphs[0]};
  EXPECT_FALSE(store_written_summary(h, id, summary_of("s"), one)->has_value());
  Note written = got(store_written_summary(h, id, summary_of("s"), paragraphs));
  EXPECT_EQ(written.title, "Summary title");
  EXPECT_EQ(load(id).summary->summary, "s");
}

TEST_F(SummaryWriteTest, AWrittenSummaryTakesTheSpeakersNewNames) {
  auto id = note_with();
  got(rename_note_speaker(h, id, "Speaker 1", "Ana", {}));
  NoteSummary s = summary_of("Speaker 1 agreed with Speaker 2.");
  Note written = got(store_written_summary(h, id, s, sent));
  EXPECT_EQ(written.summary->summary, "Ana agreed with Speaker 2.");
  EXPECT_EQ(load(id).summary->summary, "Ana agreed with Speaker 2.");
}

TEST_F(SummaryWriteTest, ARestyledSummaryKeepsTheOldSuggestedTags) {
  NoteSummary old = summary_of("old");
  old.suggested_tags = {"budget"};
  auto id = note_with(old);
  NoteSummary fresh = summary_of("new style");
  fresh.style = "lecture";
  fresh.suggested_tags = {"other"};
  Note restyled = got(store_restyled_summary(h, id, fresh, sent));
  EXPECT_EQ(restyled.summary->style, "lecture");
  EXPECT_EQ(restyled.summary->suggested_tags, (Strings{"budget"}));

  NoteSummary none_left = summary_of("old");
  auto id2 = note_with(none_left);
  EXPECT_TRUE(got(store_restyled_summary(h, id2, fresh, sent)).summary->suggested_tags.empty());

  pending(id, "job");
  EXPECT_FALSE(store_restyled_summary(h, id, fresh, sent)->has_value());
  std::vector<Segment> other = sent;
  other.pop_back();
  EXPECT_FALSE(store_restyled_summary(h, id2, fresh, other)->has_value());
}

TEST_F(SummaryWriteTest, ALateSummaryNeedsExactlyThePendingId) {
  auto id = note_with();
  EXPECT_FALSE(store_summary_if_pending(h, id, "job-1", summary_of("late"), {})->has_value());
  pending(id, "job-1");
  EXPECT_FALSE(store_summary_if_pending(h, id, "job-2", summary_of("late"), {})->has_value());
  EXPECT_FALSE(load(id).summary.has_value());
  // The transcript is not compared: the service wrote from what the session sent.
  Note written = got(store_summary_if_pending(h, id, "job-1", summary_of("late"), {}));
  EXPECT_EQ(written.summary->summary, "late");
  Note stored = load(id);
  EXPECT_EQ(stored.summary->summary, "late");
  EXPECT_FALSE(stored.summary_pending);
  EXPECT_FALSE(store_summary_if_pending(h, id + 1, "job-1", summary_of("x"), {})->has_value());
}

}  // namespace
}  // namespace vesko::store
