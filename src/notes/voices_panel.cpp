/*
 * Works on the rows of note_voices, where a row's columns decide what may happen to it. A set
 * named_ms makes it a voiceprint, recognized = 1 marks a matched name that can still be confirmed,
 * and a row whose named_ms is NULL is deleted once it is old enough. Changes go through
 * history.run, and the paths that delete rows ask for a checkpoint after run has returned.
 * Confirming and dismissing then load the note again, so the caller shows what is stored.
 */
#include "notes/voices_panel.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/runtime.h"
#include "notes/voices.h"
#include "store/library.h"
#include "store/note_edits.h"
#include "store/rows.h"
#include "store/sql.h"

namespace vesko::notes {

namespace {

// The note as the panel shows it after a change.
Result<Note> note_now(store::History& history, std::int64_t note_id) {
  auto note = store::get_note(history, note_id);
  if (!note) return err(std::move(note).error());
  // A failed read and a missing note arrive differently: the first as an error, the second as an
  // empty optional, which becomes the panel's own sentence here.
  if (!*note) return err(std::string(kVoiceNoteGoneText));
  return std::move(**note);
}

}  // namespace

Result<std::vector<Person>> list_named_voices(store::History& history) {
  if (!history.file_exists()) return std::vector<Person>{};
  return history.run([](store::Connection& c) -> Result<std::vector<Person>> {
    // Groups fold letter case, and the inner query picks the spelling: the latest named_ms, then
    // the highest id on a tie. Rows "anna" named at 100 and "Anna" named at 200 give one person,
    // "Anna", with count 2 and time 200.
    store::Stmt s(c,
                  "SELECT (SELECT n.speaker FROM note_voices n\n"
                  "                         WHERE ulower(n.speaker) = ulower(v.speaker) AND "
                  "n.named_ms IS NOT NULL\n"
                  "                         ORDER BY n.named_ms DESC, n.id DESC LIMIT 1),\n"
                  "                        count(*), max(named_ms)\n"
                  "                 FROM note_voices v\n"
                  "                 WHERE named_ms IS NOT NULL GROUP BY ulower(speaker)\n"
                  "                 ORDER BY ulower(speaker)");
    if (!s.ok()) return err(s.error());
    return store::read_rows<Person>(s, [](store::Stmt& r) -> Result<Person> {
      STORE_TRY(name, r.text(0));
      STORE_TRY(count, r.int64(1));
      STORE_TRY(learned, r.int64(2));
      return Person{std::move(name), static_cast<std::uint64_t>(count), learned};
    });
  });
}

Result<Note> voices_confirm(store::History& history, std::int64_t note_id,
                            const std::string& speaker) {
  struct Confirmed {
    bool changed = false;
    std::int64_t pruned = 0;
  };
  auto confirmed = history.run([&](store::Connection& c) -> Result<Confirmed> {
    sqlite3* db = c.get();
    return store::immediate(db, [&]() -> Result<Confirmed> {
      const std::int64_t now = store::now_ms_or_zero();
      // The recognized = 1 condition makes this work once per match: a second confirmation changes
      // no row and ends in kVoiceNotKeptText.
      STORE_CHECK(store::run(db,
                             "UPDATE note_voices SET named_ms = ?1, recognized = 0, suggestion = "
                             "NULL\n"
                             "                 WHERE note_id = ?2 AND speaker = ?3 AND "
                             "recognized = 1",
                             now, note_id, speaker));
      Confirmed out;
      // Read before pruning, whose own deletes would replace the connection's change count.
      out.changed = sqlite3_changes(db) > 0;
      if (out.changed) {
        STORE_TRY(pruned, prune_voiceprints(db, speaker));
        out.pruned = pruned;
      }
      return out;
    });
  });
  if (!confirmed) return err(std::move(confirmed).error());
  if (!confirmed->changed) return err(std::string(kVoiceNotKeptText));
  if (confirmed->pruned > 0)
    if (auto done = history.checkpoint(); !done) return err(std::move(done).error());
  return note_now(history, note_id);
}

Result<Note> voices_dismiss(store::History& history, std::int64_t note_id,
                            const std::string& speaker) {
  auto dismissed = history.run([&](store::Connection& c) {
    return store::run(c.get(),
                      "UPDATE note_voices SET suggestion = NULL WHERE note_id = ?1 AND "
                      "speaker = ?2",
                      note_id, speaker);
  });
  // A speaker without a suggestion is no error; a missing note is noticed only by the load below.
  if (!dismissed) return err(std::move(dismissed).error());
  return note_now(history, note_id);
}

Status voices_forget_body(store::History& history, const std::string& name) {
  auto forgotten = history.run([&](store::Connection& c) {
    sqlite3* db = c.get();
    // One transaction, so the name can't vanish from the rows yet stay behind as a suggestion. The
    // delete has no named_ms condition, so recognized rows not yet confirmed go too.
    return store::immediate(db, [&]() -> Status {
      STORE_CHECK(
          store::run(db, "DELETE FROM note_voices WHERE ulower(speaker) = ulower(?1)", name));
      return store::run(db,
                        "UPDATE note_voices SET suggestion = NULL WHERE "
                        "ulower(ifnull(suggestion, '')) = ulower(?1)",
                        name);
    });
  });
  if (!forgotten) return forgotten;
  return history.checkpoint();
}

Status delete_all_voices(store::History& history) {
  if (!history.file_exists()) return {};
  auto deleted = history.run(
      [](store::Connection& c) { return store::exec(c.get(), "DELETE FROM note_voices"); });
  if (!deleted) return deleted;
  return history.checkpoint();
}

Status set_voice_recognition(store::History& history,
                             const std::function<Status(bool)>& set_setting, bool enabled) {
  std::lock_guard voices(store::voices_lock());
  // The setting is written first: if that fails, no voice is deleted. A save waiting for the lock
  // then finds recognition already off.
  if (auto set = set_setting(enabled); !set) return set;
  if (!enabled) return delete_all_voices(history);
  return {};
}

Result<std::uint64_t> sweep_unnamed_voices(store::History& history, std::int64_t now_ms) {
  if (!history.file_exists()) return std::uint64_t{0};
  auto deleted = history.run([&](store::Connection& c) -> Result<std::uint64_t> {
    // The cutoff is exclusive: at now_ms 1'000'000'000 it is 395'200'000, and a row kept at
    // exactly that time stays.
    STORE_CHECK(store::run(c.get(),
                           "DELETE FROM note_voices WHERE named_ms IS NULL AND kept_ms < ?1",
                           now_ms - kUnnamedKeepMs));
    return static_cast<std::uint64_t>(sqlite3_changes(c.get()));
  });
  if (!deleted) return deleted;
  if (*deleted > 0)
    if (auto done = history.checkpoint(); !done) return err(std::move(done).error());
  return deleted;
}

VoiceSweeper::VoiceSweeper(store::History& history, shell::Emitter& emitter)
    : history_(history), emitter_(emitter) {}

bool VoiceSweeper::wake(std::int64_t now) {
  // After a sweep at 100'000'000, a wake at 186'399'999 is skipped and one at 186'400'000 sweeps.
  // Without the middle test, a clock set back would give a negative difference and block sweeping
  // until it caught up.
  if (last_ && now >= *last_ && now - *last_ < kSweepEveryMs) return false;
  auto swept = sweep_unnamed_voices(history_, now);
  if (!swept) {
    log::warn(kVoicesTarget, "voices: sweeping unnamed voices: {}", swept.error());
  } else if (*swept > 0) {
    log::info(kVoicesTarget, "voices: deleted {} unnamed voices older than a week", *swept);
    emitter_.emit(events::library_changed);
  }
  // Set after a failed sweep too, so the next try comes a day later, not at the next hourly wake.
  last_ = now;
  return true;
}

namespace {

// The loop waits for one wake to end before sleeping, so wakes never overlap and last_ needs no
// lock.
Task<void> sweep_voices(std::shared_ptr<VoiceSweeper> sweeper) {
  for (;;) {
    // Named, not a temporary of the co_await: g++ 12 would destroy the capture twice.
    auto wake = [sweeper] { sweeper->wake(store::now_ms_or_zero()); };
    if (auto woke = co_await blocking(std::move(wake)); !woke)
      log::error(kVoicesTarget, "voices: the sweeper failed: {}", woke.error());
    co_await sleep_for(kSweeperWake);
  }
}

}  // namespace

// The sweeper keeps references to both arguments and its loop has no exit, so they must outlive
// it.
void spawn_voice_sweeper(store::History& history, shell::Emitter& emitter) {
  auto sweeper = std::make_shared<VoiceSweeper>(history, emitter);
  spawn(sweep_voices(std::move(sweeper)), "voice sweeper");
}

}  // namespace vesko::notes
