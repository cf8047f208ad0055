/*
 * Checks listing, confirming, dismissing and forgetting voices, switching recognition off, and the
 * clean-up of old ones, against a history database in a temporary folder. Tests insert rows by
 * direct SQL, call one operation and read the table back with count(). A row's state rests on
 * three columns: a time in named_ms makes it a voiceprint, recognized marks a match nobody has
 * confirmed, and suggestion holds a name offered for it.
 */
#include "notes/voices_panel.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "notes/voices.h"
#include "notes_fixture.h"
#include "shell/emitter.h"
#include "store/library.h"

namespace vesko::notes {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kNow = 1'760'000'000'000;

// Rows written straight into note_voices, so each test states exactly the rows it starts from.
class VoicesPanel : public ::testing::Test {
 protected:
  std::int64_t add_note() {
    Note n;
    n.created_ms = kNow;
    n.segments = {{"Speaker 1", 0, 1, "Hi."}};
    auto id = store::insert_note(history_, n);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : 0;
  }
  // The binds follow the order of ?1 to ?6, so a missing time still needs bind_null to hold its
  // place. A failed ASSERT in here ends only this helper, not the test that called it.
  void add(std::int64_t note, const std::string& speaker,
           std::optional<std::int64_t> named_ms = std::nullopt, bool recognized = false,
           std::optional<std::string> suggestion = std::nullopt, std::int64_t kept_ms = kNow) {
    auto done = history_.run([&](store::Connection& c) {
      store::Stmt s(c,
                    "INSERT INTO note_voices (note_id, speaker, label, seconds, embedding, "
                    "named_ms, recognized, suggestion, kept_ms) "
                    "VALUES (?1, ?2, 'Speaker 1', 20, x'0000803F', ?3, ?4, ?5, ?6)");
      if (!s.ok()) return Status(err(s.error()));
      s.bind(note).bind(speaker);
      if (named_ms) {
        s.bind(*named_ms);
      } else {
        s.bind_null();
      }
      s.bind(std::int64_t{recognized}).bind(suggestion).bind(kept_ms);
      return s.run();
    });
    ASSERT_TRUE(done) << done.error();
  }
  // The default condition, 1, is true for every row. A failed query gives -1, which no expected
  // count can equal.
  std::int64_t count(const char* where = "1") {
    auto n = history_.run([&](store::Connection& c) {
      return store::query_int(c.get(),
                              std::string("SELECT count(*) FROM note_voices WHERE ") + where);
    });
    EXPECT_TRUE(n) << n.error();
    return n ? *n : -1;
  }

  // dir_ must come first because history_ takes its path from it. Members are destroyed in
  // reverse, so the database object also goes before the folder.
  TempDir dir_;
  store::History history_{(dir_.path() / "history.db").string()};
  shell::RecordingEmitter emitter_;
};

TEST_F(VoicesPanel, ListsOnePersonPerNameWrittenAsItsNewestVoiceprint) {
  const auto a = add_note(), b = add_note();
  // "ana" and "Ana" are one person with two notes. The spelling and the time shown come from the
  // row with the later named_ms, 300.
  add(a, "ana", 100);
  add(b, "Ana", 300);
  add(a, "Bo", 200);
  add(b, "Cy", std::nullopt, true);  // recognized only: nobody taught it
  auto people = list_named_voices(history_);
  ASSERT_TRUE(people) << people.error();
  ASSERT_EQ(people->size(), 2u);
  EXPECT_EQ((*people)[0].name, "Ana");
  EXPECT_EQ((*people)[0].notes, 2u);
  EXPECT_EQ((*people)[0].learned_ms, 300);
  EXPECT_EQ((*people)[1].name, "Bo");
}

TEST(VoicesPanelWithoutDatabase, ReadsAndSweepsNothingAndMakesNoFile) {
  TempDir dir;
  store::History history((dir.path() / "history.db").string());
  auto people = list_named_voices(history);
  ASSERT_TRUE(people);
  EXPECT_TRUE(people->empty());
  EXPECT_TRUE(delete_all_voices(history));
  auto swept = sweep_unnamed_voices(history, kNow);
  ASSERT_TRUE(swept);
  EXPECT_EQ(*swept, 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "history.db"));
}

TEST_F(VoicesPanel, ConfirmingMakesAVoiceprintOnceAndPrunesTheOldest) {
  const auto id = add_note();
  // Five voiceprints in five other notes, with times 1 to 5. Confirming a sixth keeps the total at
  // five, so the one with time 1 gives way.
  for (int i = 1; i <= 5; ++i) add(add_note(), "Ana", i);
  add(id, "Ana", std::nullopt, true);
  auto note = voices_confirm(history_, id, "Ana");
  ASSERT_TRUE(note) << note.error();
  ASSERT_EQ(note->voices.size(), 1u);
  EXPECT_TRUE(note->voices[0].named);
  EXPECT_FALSE(note->voices[0].recognized);
  EXPECT_EQ(count("named_ms IS NOT NULL"), 5);
  EXPECT_EQ(count("named_ms = 1"), 0) << "the oldest voiceprint goes";

  // The first call turned the match into a voiceprint and cleared recognized, so nothing is left
  // to confirm and the second call fails.
  auto again = voices_confirm(history_, id, "Ana");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kVoiceNotKeptText);
}

TEST_F(VoicesPanel, ConfirmAndDismissOnADeletedNote) {
  auto confirmed = voices_confirm(history_, 999, "Ana");
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(confirmed.error(), kVoiceNotKeptText);
  auto dismissed = voices_dismiss(history_, 999, "Speaker 1");
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), kVoiceNoteGoneText);
}

TEST_F(VoicesPanel, DismissingClearsOnlyTheSuggestion) {
  const auto id = add_note();
  add(id, "Speaker 1", std::nullopt, false, "Ana");
  add(id, "Speaker 2");
  auto note = voices_dismiss(history_, id, "Speaker 1");
  ASSERT_TRUE(note) << note.error();
  EXPECT_FALSE(note->voices[0].suggestion);
  EXPECT_EQ(count(), 2);
  auto unchanged = voices_dismiss(history_, id, "Speaker 2");
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ(unchanged->voices.size(), 2u);
}

TEST_F(VoicesPanel, ForgettingInAnyLetterCaseRemovesTheNameEverywhere) {
  const auto a = add_note(), b = add_note();
  add(a, "Ana", 100);
  add(b, "ANA", std::nullopt, true);
  add(b, "Speaker 2", std::nullopt, false, "ana");
  add(b, "Speaker 3", std::nullopt, false, "Bo");
  // The two rows with this name as speaker are deleted, whether named or only recognized. The row
  // that merely suggested it stays with its suggestion cleared, and the one suggesting Bo is
  // untouched.
  ASSERT_TRUE(voices_forget_body(history_, "aNa"));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count("suggestion IS NULL"), 1);
  EXPECT_EQ(count("suggestion = 'Bo'"), 1);
}

TEST_F(VoicesPanel, SwitchingOffDeletesEveryVoiceUnlessTheSettingFails) {
  add(add_note(), "Ana", 100);
  std::vector<bool> written;
  auto fails = [&](bool on) -> Status {
    written.push_back(on);
    return err("disk full");
  };
  // The setting is written before any voice is deleted, so a failed write returns its error with
  // the voices still there.
  auto refused = set_voice_recognition(history_, fails, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disk full");
  EXPECT_EQ(count(), 1);

  auto works = [&](bool on) -> Status {
    written.push_back(on);
    return {};
  };
  ASSERT_TRUE(set_voice_recognition(history_, works, true));
  EXPECT_EQ(count(), 1) << "switching on keeps what is there";
  ASSERT_TRUE(set_voice_recognition(history_, works, false));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(written, (std::vector<bool>{false, true, false}));
}

TEST_F(VoicesPanel, TheSweeperDeletesUnnamedVoicesAfterAWeekOnceADay) {
  const auto id = add_note();
  // Only a time in named_ms keeps an old row: Ana, merely recognized, goes at eight days, while Bo
  // stays at 300.
  add(id, "Speaker 1", std::nullopt, false, std::nullopt, kNow - 8 * kDay);
  add(id, "Ana", std::nullopt, true, std::nullopt, kNow - 8 * kDay);
  add(id, "Bo", 5, false, std::nullopt, kNow - 300 * kDay);
  add(id, "Speaker 2", std::nullopt, false, std::nullopt, kNow - 6 * kDay);

  std::int64_t now = kNow;
  VoiceSweeper sweeper(history_, emitter_);
  log::Capture logs;
  EXPECT_TRUE(sweeper.wake(now)) << "the first wake sweeps";
  EXPECT_EQ(count(), 2) << "the voiceprint and the six-day-old voice stay";
  EXPECT_TRUE(logs.contains("voices: deleted 2 unnamed voices older than a week"));
  ASSERT_EQ(emitter_.take().size(), 1u);

  now += kDay + 1;  // the six-day-old voice is now a week old, but a day hasn't passed...
  // This is one millisecond short of a day after the first sweep. The step of 2 below lands one
  // past it, when Speaker 2 is seven days and one millisecond old.
  now -= 2;
  EXPECT_FALSE(sweeper.wake(now));
  now += 2;
  EXPECT_TRUE(sweeper.wake(now));
  EXPECT_EQ(count(), 1);

  now -= 1000;  // the clock went back: sweep at once
  EXPECT_TRUE(sweeper.wake(now));
  // Two sweeps have run since the last take(), but only the first of them deleted a row: a sweep
  // that deletes nothing emits nothing.
  EXPECT_TRUE(emitter_.take().size() == 1u);
  // The sweep after the clock went back set a new starting point, so waking at that same time does
  // nothing.
  EXPECT_FALSE(sweeper.wake(now));
}

}  // namespace
}  // namespace vesko::notes
