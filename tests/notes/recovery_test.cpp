// Recoveries against the stand-in service: the queue and its turn, progress and end events,
// cancelling, sending a recording again with its refusals, limits and waits, and the start-up
// pass that restarts what an earlier run left.
#include "notes/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/log.h"
#include "notes/finish.h"
#include "notes/scan.h"
#include "notes/wav_file.h"
#include "session_fixture.h"
#include "store/library.h"
#include "store/note_states.h"

namespace vesko::notes {
namespace {

using testing::eventually;
using testing::FakeActivity;
using testing::FakeHost;
using testing::FakeSummaryWait;
using ::testing::HasSubstr;
using testing::run_task;
using testing::TempDir;
namespace fs = std::filesystem;

// run_task keeps its result in an optional, which can't hold void, so tasks without a result need
// this version. It blocks until the task ends, and get() throws again whatever the task threw.
void run_void(Task<void> task) {
  asio::co_spawn(asio::make_strand(io()), std::move(task), asio::use_future).get();
}

// An emitted event reduced to the two parts the tests compare, with the payload still as JSON
// text.
struct Event {
  std::string name;
  std::string payload;
};

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_utc();
    fs::create_directories(folder());
    // Recordings are kept by default here; a test about deleting them turns this off itself.
    host_.change_settings([&](Settings& s) {
      s.server_url = standin_.url();
      s.notes_keep_audio = true;
    });
    host_.set_token(standin_.issue_token());
  }
  // Recoveries run in the background and use the members below, so none may outlive the test. Busy
  // is cleared first so that nothing stays paused, then each one is cancelled. An empty progress
  // list isn't enough: the tasks themselves must have ended as well.
  void TearDown() override {
    busy_ = false;
    for (auto id : started_) recoveries_.cancel_recovery(id);
    EXPECT_TRUE(eventually([&] { return recoveries_.running_progress().empty(); }))
        << "a recovery outlived its test";
    EXPECT_TRUE(eventually([&] { return recoveries_.tasks_running() == 0; }));
  }

  fs::path folder() { return dir_.path() / "Vesko Notes"; }

  // A note with a recording of `seconds` of a steady tone (never quiet, so pieces are cut at
  // their longest).
  std::int64_t add_note(double seconds, NoteState state = NoteState::unprocessed,
                        std::optional<std::string> imported = std::nullopt,
                        std::vector<Segment> segments = {}) {
    // Shared by the tests of one process, so each note gets its own file name and a creation time
    // one millisecond after the one before.
    static int n = 0;
    const fs::path wav = folder() / fmt::format("2024-05-01 10.{:02} Talk.wav", n++);
    std::vector<std::int16_t> tone(static_cast<std::size_t>(seconds * kSampleRate));
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 3000 : -3000;
    const auto bytes = encode_piece_wav(tone);
    testing::write_file(wav, std::string(bytes.begin(), bytes.end()));
    Note note;
    note.created_ms = 1'714'559'400'000 + n;
    note.title = "Talk";
    note.audio_path = wav.string();
    note.state = state;
    note.imported = std::move(imported);
    note.segments = std::move(segments);
    note.seconds = seconds;
    auto id = store::insert_note(host_.history(), note);
    EXPECT_TRUE(id) << id.error();
    // A failed insert has already been reported by the line above; 0 lets the helper return a
    // value.
    return id ? *id : 0;
  }
  // The outer check is for a failed read and the inner one for a missing note. In both cases the
  // test fails and goes on with a blank note instead of reading through an empty optional.
  Note note(std::int64_t id) {
    auto n = store::get_note(host_.history(), id);
    EXPECT_TRUE(n && *n);
    return n && *n ? **n : Note{};
  }
  // Tests go through here instead of calling start_recoveries themselves, so that TearDown knows
  // what to cancel. The result can be shorter than the ids asked for, as a note already being
  // recovered isn't started again.
  std::vector<StartedRecovery> start(std::vector<std::int64_t> ids) {
    auto started = recoveries_.start_recoveries(ids);
    for (const auto& s : started) {
      started_.push_back(s.note_id);
      handles_.push_back(s.handle);
    }
    return started;
  }
  // Waits for the end and reads the outcome. When there is none, it returns a Failed with a text
  // of its own, so the caller's comparison fails with something readable.
  RecoveryOutcome finish(const std::shared_ptr<RecoveryHandle>& handle) {
    EXPECT_TRUE(eventually([&] { return handle->finished(); })) << "the recovery didn't end";
    auto outcome = handle->outcome();
    EXPECT_TRUE(outcome) << "the recovery ended without an outcome";
    return outcome ? *outcome : RecoveryOutcome{recovery::Failed{"no outcome"}};
  }
  // The whole round trip for one note: start, wait, outcome.
  RecoveryOutcome recover(std::int64_t id) {
    auto started = start({id});
    EXPECT_EQ(started.size(), 1u);
    return started.empty() ? RecoveryOutcome{recovery::Failed{"not started"}}
                           : finish(started[0].handle);
  }
  std::vector<Event> events() {
    std::vector<Event> out;
    for (auto& e : host_.emitter_.take()) out.push_back({e.name, e.payload});
    return out;
  }
  // Picks the progress reports out of the events, keeping their order. A payload that can't be
  // parsed fails the test and is left out.
  static std::vector<RecoverProgress> progress_of(const std::vector<Event>& events) {
    std::vector<RecoverProgress> out;
    for (const auto& e : events)
      if (e.name == "recover-progress") {
        auto p = json::parse<RecoverProgress>(e.payload);
        EXPECT_TRUE(p) << e.payload;
        if (p) out.push_back(*p);
      }
    return out;
  }
  // Lets a test compare the reason in one step: an outcome of another kind gives a text that
  // matches no real reason.
  static std::string failed_text(const RecoveryOutcome& o) {
    auto* f = std::get_if<recovery::Failed>(&o);
    return f ? f->text : "(not failed)";
  }

  TempDir dir_;
  standin::Standin standin_;
  FakeHost host_{dir_.path()};
  FakeActivity activity_;
  FakeSummaryWait summaries_;
  // Declared after the host, the activity and the summary wait it is built with, so it is also
  // destroyed before them.
  Recoveries recoveries_{host_, activity_, summaries_};
  // A short name for the activity's own flag, not a copy: setting it is what makes the user seem
  // to be dictating.
  std::atomic<bool>& busy_ = activity_.busy;
  std::vector<std::int64_t> started_;
  std::vector<std::shared_ptr<RecoveryHandle>> handles_;
};

TEST_F(RecoveryTest, SendsTheRecordingAgainAndFillsTheNote) {
  // With keep-audio off, a complete note must lose its recording, which is checked below.
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  const auto id = add_note(100);
  // Read before the recovery, because afterwards the note no longer names the file.
  const std::string audio = *note(id).audio_path;
  log::Capture logs;
  const auto outcome = recover(id);
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(outcome)) << failed_text(outcome);

  const Note n = note(id);
  EXPECT_EQ(n.state, NoteState::done);
  EXPECT_FALSE(n.error);
  const auto sessions = standin_.note_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].recovery);
  EXPECT_TRUE(sessions[0].deleted) << "the service's copy is forgotten";
  // 100 s is too long for one piece, and here each piece the service took comes back as one
  // segment.
  ASSERT_GE(n.segments.size(), 3u);
  EXPECT_EQ(n.segments.size(), sessions[0].chunks.size());
  EXPECT_EQ(n.segments[0].speaker, std::optional<std::string>("Speaker 1"));
  EXPECT_TRUE(n.summary);
  EXPECT_FALSE(n.audio_path) << "a complete note without keep-audio loses its recording";
  EXPECT_FALSE(fs::exists(audio));
  ASSERT_TRUE(n.transcript_path);
  EXPECT_THAT(testing::read_text(*n.transcript_path), HasSubstr("Piece 1."));
  EXPECT_TRUE(logs.contains("recover: done"));

  // Taken once and used twice below, for the progress reports and for the end event.
  const auto all = events();
  const auto progress = progress_of(all);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().stage, NoteStage::queued);
  EXPECT_EQ(progress.back().stage, NoteStage::speakers);
  // Starting from 0, the seconds sent may never go down from one report to the next, and they must
  // reach the full 100.
  double done = 0;
  for (const auto& p : progress)
    if (p.stage == NoteStage::sending) {
      EXPECT_GE(p.done_secs, done);
      done = p.done_secs;
      EXPECT_DOUBLE_EQ(p.total_secs, 100);
    }
  EXPECT_DOUBLE_EQ(done, 100);
  // The end event carries the bare note id as its payload.
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Event& e) {
    return e.name == "recover-ended" && e.payload == std::to_string(id);
  }));
}

// The advice depends on where the note came from: a recorded one is told to choose Recover, an
// imported one to try again. The same text ends up in the outcome and on the note, whose state
// doesn't change.
TEST_F(RecoveryTest, TellsRecordedAndImportedNotesApartWhenSignedOut) {
  struct Case {
    std::optional<std::string> imported;
    std::string want;
  };
  for (const auto& c : {Case{std::nullopt, "Signed out. Sign in, then Recover."},
                        Case{"talk.mp3", "Signed out. Sign in, then try again."}}) {
    host_.set_token(std::nullopt);
    const auto id = add_note(10, NoteState::unprocessed, c.imported);
    EXPECT_EQ(failed_text(recover(id)), c.want);
    const Note n = note(id);
    EXPECT_EQ(n.state, NoteState::unprocessed);
    EXPECT_EQ(n.error, std::optional<std::string>(c.want));
  }
}

// A library that stops a recovery is told in words, never in the store's own text, with what
// was kept and what to do.
TEST(RecoveryStoreFailure, TellsTheCauseWhatWasKeptAndWhatToDo) {
  // The first field completes "Couldn't ... in the library". A known error is put into plain words
  // ("the disk is full"), and an unknown one is left out of the sentence altogether, as the third
  // case shows. The flag chooses between naming Recover and a plain "try again".
  struct Case {
    std::string_view what, error;
    bool recovery;
    std::string want;
  } cases[] = {
      {"save the note", "database or disk is full", true,
       "Couldn't save the note in the library: the disk is full. Its recording is kept; make room "
       "on the disk, then choose Recover on the note to send it again."},
      {"read the note", "disk I/O error", false,
       "Couldn't read the note in the library: the disk reported an error. Its recording is kept; "
       "try again."},
      {"update the note", "no such table: notes", true,
       "Couldn't update the note in the library. Its recording is kept; choose Recover on the note "
       "to send it again."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recover_store_failure_text(c.what, c.error, c.recovery), c.want) << c.error;
}

// Only the note's imported name differs from the first test's note in kind, and it is enough for
// the session to be opened without the recovery mark.
TEST_F(RecoveryTest, AnImportedRecordingOpensAnOrdinarySession) {
  const auto id = add_note(10, NoteState::unprocessed, std::string("talk.mp3"));
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(recover(id)));
  ASSERT_EQ(standin_.note_sessions().size(), 1u);
  EXPECT_FALSE(standin_.note_sessions()[0].recovery);
}

TEST_F(RecoveryTest, SendsOnlyWhatTheServiceTakesInOneSession) {
  standin::NoteScript script;
  // The service takes 60 s and the recording lasts 100 s, so 40 s must stay unsent.
  script.max_seconds = 60;
  standin_.notes(script);
  const auto id = add_note(100);
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(recover(id)));
  const Note n = note(id);
  // The recovery itself counts as done, but the note is partial and keeps its recording, since
  // that is the only place the last 40 s exist.
  EXPECT_EQ(n.state, NoteState::partial);
  EXPECT_EQ(n.error, std::optional<std::string>(
                         "This recording is longer than the 1 minute the server transcribes at "
                         "once; only the first part is here, and the recording is kept."));
  EXPECT_TRUE(n.audio_path);
  std::size_t sent = 0;
  const auto sessions = standin_.note_sessions();
  for (const auto& c : sessions.at(0).chunks) sent += c.samples;
  // Exactly the limit, to the sample: the last piece has to be cut short so that the total doesn't
  // go over.
  EXPECT_EQ(sent, 60u * kSampleRate);
}

TEST_F(RecoveryTest, WaitsOutAnUnreachableServiceUntilCancelled) {
  // The reply stays in force for each attempt, so nothing but the cancel can end this recovery.
  standin_.on("POST", "/v1/notes", standin::Reply::dropped());
  const auto id = add_note(10);
  log::Capture logs;
  auto started = start({id});
  ASSERT_EQ(started.size(), 1u);
  // Seven waits are enough to see the doubling and the limit it stops at.
  ASSERT_TRUE(eventually([&] { return host_.clock_.slept().size() >= 7; }));
  EXPECT_TRUE(recoveries_.cancel_recovery(id));
  EXPECT_TRUE(std::holds_alternative<recovery::Cancelled>(finish(started[0].handle)));

  using std::chrono::seconds;
  const auto slept = host_.clock_.slept();
  // The waits double from 1 s to 16 s; the next would be 32 s but is held at 30 s, and stays
  // there.
  const std::vector<std::chrono::steady_clock::duration> want = {
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30)};
  // More waits may have been added before the cancel took effect, so only the first seven are
  // compared.
  EXPECT_EQ(std::vector<std::chrono::steady_clock::duration>(slept.begin(), slept.begin() + 7),
            want);
  EXPECT_TRUE(logs.contains("; trying again in 16s"));
  EXPECT_TRUE(logs.contains("recover: cancelled"));
  // While it waits, a progress report must tell the user why, not just stand still.
  bool waiting = false;
  for (const auto& p : progress_of(events()))
    if (p.waiting && p.waiting->rfind("Vesko ", 0) == 0) waiting = true;
  EXPECT_TRUE(waiting);
  // Cancelling puts the note back as it was, ready for another try.
  EXPECT_EQ(note(id).state, NoteState::unprocessed);
  EXPECT_FALSE(recoveries_.is_recovering(id));
}

TEST_F(RecoveryTest, RetriesWhileOlderSessionsAreClearedAway) {
  // Queued for one request, so the second attempt gets an ordinary answer and the recovery can
  // finish.
  standin_.queue("POST", "/v1/notes",
                 standin::Reply::error(429, "too_many_sessions", "too many sessions"));
  const auto id = add_note(10);
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(recover(id)));
  bool waiting = false;
  // Too many sessions isn't a reason to give up: the older ones are being deleted, so the wait is
  // explained and the request repeated.
  for (const auto& p : progress_of(events()))
    if (p.waiting == std::optional<std::string>("Older notes on the server are still being "
                                                "cleared away"))
      waiting = true;
  EXPECT_TRUE(waiting);
}

TEST_F(RecoveryTest, ASessionRefusedForGoodEndsThatRecoveryAndTheQueueGoesOn) {
  standin_.queue("POST", "/v1/notes", standin::Reply::error(400, "bad_request", "Unknown option."));
  // Two notes, one refusal: the second shows that a failed recovery hands on its turn.
  auto started = start({add_note(10), add_note(10)});
  ASSERT_EQ(started.size(), 2u);
  // Whichever of the two asked first was refused; the other went on to be sent.
  std::vector<std::int64_t> failed, done;
  for (const auto& s : started) {
    const auto outcome = finish(s.handle);
    if (failed_text(outcome) == "The server refused it: Unknown option.")
      failed.push_back(s.note_id);
    if (std::holds_alternative<recovery::Done>(outcome)) done.push_back(s.note_id);
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(done.size(), 1u);
  const Note n = note(failed[0]);
  EXPECT_EQ(n.state, NoteState::unprocessed);
  EXPECT_EQ(n.error, std::optional<std::string>("The server refused it: Unknown option."));
  EXPECT_TRUE(fs::exists(*n.audio_path));
  // One request for each note; a third would mean the refused one had been tried again.
  EXPECT_EQ(standin_.requests("POST", "/v1/notes").size(), 2u) << "the refusal isn't asked again";
}

// The pieces arrive but the finishing step is refused. The text received so far is saved, so the
// outcome is Done, yet the note is partial. The recording then has to stay even with keep-audio
// off, or the speakers could never be fetched by a later Recover.
TEST_F(RecoveryTest, FinishingThatFailsKeepsTheRecordingForTheNextRecover) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  standin_.on("POST", "/v1/notes/*/finish", standin::Reply::error(409, "finished", "already"));
  const auto id = add_note(10);
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(recover(id)));
  const Note n = note(id);
  EXPECT_EQ(n.state, NoteState::partial);
  EXPECT_EQ(n.error,
            std::optional<std::string>("Couldn't get speakers. Saved the text as it came in."));
  ASSERT_TRUE(n.audio_path);
  EXPECT_TRUE(fs::exists(*n.audio_path));
}

TEST_F(RecoveryTest, APieceRefusedForGoodLeavesTheRestUnsent) {
  // Pieces are numbered from 0, so this refuses the second one. The first is taken, and nothing
  // after the refusal may be sent.
  standin_.queue("PUT", "/v1/notes/*/chunks/1",
                 standin::Reply::error(403, "quota_exceeded", "allowance used"));
  const auto id = add_note(100);
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(recover(id)));
  std::size_t sent = 0;
  const auto session = standin_.note_sessions().at(0);
  ASSERT_EQ(session.chunks.size(), 1u);
  sent = session.chunks[0].samples;
  const Note n = note(id);
  // One piece did arrive, so this ends as a partial note and not as a failure; compare the next
  // test, where none does.
  EXPECT_EQ(n.state, NoteState::partial);
  // The message joins the reason with a notice about the missing part, worked out from the samples
  // never sent: the recording's 100 s less the piece that was taken.
  EXPECT_EQ(n.error, std::optional<std::string>(
                         "Today's recovery allowance is used up. Try Recover again tomorrow. " +
                         missing_part_notice({}, 100 * kSampleRate - sent, true)));
}

TEST_F(RecoveryTest, NothingTakenFailsAndPutsTheNoteBack) {
  standin_.on("PUT", "/v1/notes/*/chunks/*",
              standin::Reply::error(403, "quota_exceeded", "allowance used"));
  // Text from an earlier try. A new try that brings nothing must not wipe it.
  const std::vector<Segment> before = {{"Ana", 0, 5, "Earlier text."}};
  const auto id = add_note(10, NoteState::partial, std::nullopt, before);
  EXPECT_EQ(failed_text(recover(id)),
            "Today's recovery allowance is used up. Try Recover again tomorrow.");
  const Note n = note(id);
  EXPECT_EQ(n.state, NoteState::partial);
  ASSERT_EQ(n.segments.size(), 1u) << "the transcript from before stays";
  // The session had been opened before the pieces were refused, so it must still be cleared from
  // the service.
  EXPECT_TRUE(standin_.note_sessions().at(0).deleted);
}

TEST_F(RecoveryTest, RecordingGoneBeforeTheStart) {
  const auto id = add_note(10);
  // The file goes after the row is stored, so the library still points at it. The loss is noticed
  // before a session is opened.
  fs::remove(*note(id).audio_path);
  EXPECT_EQ(failed_text(recover(id)), "The recording is gone (it was moved or deleted).");
  EXPECT_EQ(note(id).state, NoteState::unprocessed);
  EXPECT_TRUE(standin_.note_sessions().empty());
}

TEST_F(RecoveryTest, PausesWhileTheUserDictates) {
  // Set before the start, so the recovery can't send a piece before it sees that the user is busy.
  busy_ = true;
  const auto id = add_note(10);
  auto started = start({id});
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : recoveries_.running_progress())
      if (p.paused) return true;
    return false;
  }));
  // Paused means that no piece has gone out, although the recovery itself is already running.
  EXPECT_TRUE(standin_.requests("PUT", "/v1/notes/*/chunks/*").empty());
  // Clearing the flag is enough to resume; the recovery isn't started again.
  busy_ = false;
  ASSERT_TRUE(std::holds_alternative<recovery::Done>(finish(started[0].handle)));
  EXPECT_EQ(note(id).state, NoteState::done);
}

TEST_F(RecoveryTest, RecoversOneAtATimeAndCancelsAQueuedOne) {
  busy_ = true;  // the first recovery holds the turn, paused before its first piece
  const auto a = add_note(10), b = add_note(10), c = add_note(10);
  // A note that already has part of its text isn't among the pending ones, so it must be neither
  // listed nor changed.
  const auto partial = add_note(10, NoteState::partial);
  auto pending = run_task(pending_recoveries(recoveries_));
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->ids, (std::vector<std::int64_t>{a, b, c}));

  auto started = start(pending->ids);
  ASSERT_EQ(started.size(), 3u);
  std::set<std::int64_t> queued;
  // Each started note reports itself as queued, including the one that then gets the turn at once.
  for (const auto& p : progress_of(events()))
    if (p.stage == NoteStage::queued) queued.insert(p.note_id);
  EXPECT_EQ(queued, (std::set<std::int64_t>{a, b, c}));
  EXPECT_EQ(note(partial).state, NoteState::partial);

  // Which note gets the turn first isn't fixed, so the test waits until exactly one has left the
  // queue and then looks for one that hasn't.
  ASSERT_TRUE(eventually([&] {
    int working = 0;
    for (const auto& p : recoveries_.running_progress())
      if (p.stage != NoteStage::queued) ++working;
    return working == 1;
  }));
  EXPECT_TRUE(recoveries_.recoveries_busy());
  // Ids of stored notes aren't 0, so 0 can stand for none found.
  std::int64_t waiting = 0;
  for (const auto& p : recoveries_.running_progress())
    if (p.stage == NoteStage::queued) waiting = p.note_id;
  ASSERT_NE(waiting, 0);

  log::Capture logs;
  EXPECT_TRUE(recoveries_.cancel_recovery(waiting));
  // A reference into started, which stays unchanged for the rest of the test.
  const auto& handle = *std::find_if(started.begin(), started.end(),
                                     [&](const auto& s) { return s.note_id == waiting; });
  EXPECT_TRUE(std::holds_alternative<recovery::Cancelled>(finish(handle.handle)));
  EXPECT_EQ(note(waiting).state, NoteState::unprocessed);
  EXPECT_TRUE(logs.contains("recover: cancelled"));
  // The recovery has ended, so there is nothing left to cancel and the answer is false.
  EXPECT_FALSE(recoveries_.cancel_recovery(waiting));

  busy_ = false;
  for (const auto& s : started) finish(s.handle);
  // Three were started, but the cancelled one never had its turn and so never opened a session.
  EXPECT_EQ(standin_.note_sessions().size(), 2u);
  // The working stages of one note never interleave with another's.
  std::vector<std::int64_t> order;
  // A note is added whenever the id differs from the one before. Two notes working one after the
  // other give two entries; if they took turns, an id would come back and the list would be
  // longer.
  for (const auto& p : progress_of(events()))
    if (p.stage != NoteStage::queued && (order.empty() || order.back() != p.note_id))
      order.push_back(p.note_id);
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(RecoveryTest, StartRefusals) {
  // A finished note has nothing to recover, so it is refused before anything starts.
  const auto done = add_note(10, NoteState::done);
  EXPECT_EQ(recover_start_body(recoveries_, done).error(), kCantRecoverText);
  // Holds the recovery below in its pause, so it is still running when the same note is asked for
  // again.
  busy_ = true;
  const auto id = add_note(10);
  ASSERT_TRUE(recover_start_body(recoveries_, id));
  // This call doesn't go through the fixture's start(), so the id is noted by hand for TearDown to
  // cancel.
  started_.push_back(id);
  EXPECT_TRUE(recover_start_body(recoveries_, id)) << "already being recovered";
  // Asking again for one note counts as success, but no second recovery begins: the list of newly
  // started ones is empty.
  EXPECT_TRUE(recoveries_.start_recoveries({id}).empty());
  host_.set_token(std::nullopt);
  // Being signed out is refused even for a note whose recovery is already running.
  EXPECT_EQ(recover_start_body(recoveries_, id).error(), kSignInToRecoverText);
  auto all = run_task(recover_all(recoveries_));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), kSignInToRecoverText);
}

TEST_F(RecoveryTest, ARecoveryWaitingHalfAnHourNoLongerKeepsTheProgramBusy) {
  // A second, separate object with no recovery behind it, so the reports can be made by hand and
  // time moved by the fake clock.
  Recoveries watch(host_, activity_, summaries_);
  watch.emit_recover_progress({1, NoteStage::starting, 0, 10, "can't reach", false});
  // A queued recovery alone doesn't count as busy: it is still there when the answer turns false
  // below.
  watch.emit_recover_progress({2, NoteStage::queued, 0, 10, std::nullopt, false});
  EXPECT_TRUE(watch.recoveries_busy());
  host_.clock_.advance(std::chrono::minutes(29));
  // A new text for the same wait must not restart its half hour. At 29 + 2 = 31 minutes the limit
  // has passed, although this report is just 2 minutes old.
  watch.emit_recover_progress({1, NoteStage::starting, 0, 10, "still", false});
  EXPECT_TRUE(watch.recoveries_busy()) << "the wait counts from its first report";
  host_.clock_.advance(std::chrono::minutes(2));
  EXPECT_FALSE(watch.recoveries_busy());
  // A report without a reason to wait ends the wait, and the program is busy again.
  watch.emit_recover_progress({1, NoteStage::sending, 5, 10, std::nullopt, false});
  EXPECT_TRUE(watch.recoveries_busy());
}

TEST_F(RecoveryTest, PuttingANoteBack) {
  const std::vector<Segment> some = {{"Ana", 0, 1, "Hi."}};
  // What the note already holds decides where it goes back to: without segments it is unprocessed,
  // with some it is partial.
  for (const auto& [segments, want] : {std::pair{std::vector<Segment>{}, NoteState::unprocessed},
                                       std::pair{some, NoteState::partial}}) {
    const auto id = add_note(10, NoteState::recovering, std::nullopt, segments);
    // Stored first, so that the empty list below shows the session was cleared and not merely
    // never set.
    ASSERT_TRUE(store::set_server_session(host_.history(), id, std::string("s")));
    put_note_back(host_.history(), id, std::string("Why."));
    const Note n = note(id);
    EXPECT_EQ(n.state, want);
    EXPECT_EQ(n.segments.size(), segments.size());
    EXPECT_EQ(n.error, std::optional<std::string>("Why."));
    auto open = store::notes_with_server_session(host_.history());
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->empty());
  }
}

TEST_F(RecoveryTest, APendingSummaryIsWaitedForUnderTheTurn) {
  standin::NoteScript script;
  // The service reports the summary as still being made once, so the recovery finishes its note
  // before the summary is there.
  script.summary_pending_polls = 1;
  standin_.notes(script);
  std::vector<std::string> waited;
  // Replaces the wait with one that just records which session it was asked about and returns at
  // once.
  summaries_.apply_fn = [&](std::int64_t, std::string session, std::vector<Segment>) -> Task<void> {
    waited.push_back(session);
    co_return;
  };
  const auto id = add_note(10);
  auto outcome = recover(id);
  auto* done = std::get_if<recovery::Done>(&outcome);
  ASSERT_TRUE(done) << failed_text(outcome);
  EXPECT_TRUE(done->summary_pending);
  // One wait, for the very session the recovery had opened. The note stays marked as pending
  // because the replaced wait brings no summary.
  EXPECT_EQ(waited, (std::vector<std::string>{done->session_id}));
  EXPECT_TRUE(note(id).summary_pending);
  // The copy on the service is still cleared away, as after a recovery with its summary.
  EXPECT_TRUE(standin_.note_sessions().at(0).deleted);
}

// A note left as recovering has no task behind it after a restart. Signed in, it is recovered
// afresh; signed out, it goes back to unprocessed so the user can choose Recover later.
TEST_F(RecoveryTest, TheStartupPassRestartsOrPutsBackLeftRecoveries) {
  for (const bool signed_in : {true, false}) {
    host_.set_token(signed_in ? std::optional<std::string>(standin_.issue_token()) : std::nullopt);
    const auto left = add_note(10, NoteState::recovering);
    // The session of the earlier run. It is of no more use, and in both cases the library must
    // stop naming it.
    ASSERT_TRUE(store::set_server_session(host_.history(), left,
                                          std::string("old-" + std::to_string(left))));
    run_void(startup_recovery_pass(recoveries_, std::chrono::system_clock::now()));
    if (signed_in) {
      // The recovery may still be running when the pass returns, so its end is waited for.
      ASSERT_TRUE(eventually([&] { return note(left).state == NoteState::done; }));
      ASSERT_TRUE(eventually([&] { return !recoveries_.is_recovering(left); }));
      // Restarting opens a new session, so the old one has to be deleted by name or its copy would
      // stay on the service.
      const auto deletes = standin_.requests("DELETE", "/v1/notes/*");
      EXPECT_TRUE(std::any_of(deletes.begin(), deletes.end(), [&](const auto& r) {
        return r.path == "/v1/notes/old-" + std::to_string(left);
      }));
    } else {
      EXPECT_EQ(note(left).state, NoteState::unprocessed);
      EXPECT_FALSE(recoveries_.is_recovering(left));
    }
    auto open = store::notes_with_server_session(host_.history());
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->empty());
  }
}

// Two starts: the first asks the service to delete the copy of each finished note that still
// names a session; an answer that the copy is gone (deleted, or not found) is remembered, and
// only the others are asked about again.
TEST_F(RecoveryTest, TheStartupPassAsksOnlyUntilTheServiceHoldsNoCopy) {
  // The answer to the delete request for one session, and whether the second start should ask
  // again.
  struct Case {
    const char* session;
    standin::Reply answer;
    bool asked_again;
  };
  const Case cases[] = {
      {"deleted", standin::Reply::json(200, "{}"), false},
      {"already-gone", standin::Reply::error(404, "not_found", "no such note"), false},
      {"busy", standin::Reply::error(503, "busy", "try later"), true},
  };
  std::map<std::string, std::int64_t> notes;
  for (const auto& c : cases) {
    // These notes aren't being recovered, so the pass has just their old sessions to deal with.
    notes[c.session] = add_note(10, NoteState::unprocessed);
    ASSERT_TRUE(
        store::set_server_session(host_.history(), notes[c.session], std::string(c.session)));
    standin_.on("DELETE", std::string("/v1/notes/") + c.session, c.answer);
  }
  log::Capture logs;
  // The same library serves both rounds, so what the first one remembers is what the second one
  // goes by.
  for (int start = 1; start <= 2; ++start)
    run_void(startup_recovery_pass(recoveries_, std::chrono::system_clock::now()));
  std::set<std::int64_t> still_open;
  auto open = store::notes_with_server_session(host_.history());
  ASSERT_TRUE(open);
  for (const auto& [id, session] : *open) still_open.insert(id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    // A settled session gets one request over both starts, the busy one gets two.
    EXPECT_EQ(standin_.requests("DELETE", std::string("/v1/notes/") + c.session).size(),
              c.asked_again ? 2u : 1u);
    // After a 503 the session must stay in the library, since its id is needed to ask again.
    EXPECT_EQ(still_open.count(notes[c.session]), c.asked_again ? 1u : 0u);
  }
  EXPECT_FALSE(logs.contains("cut short")) << "a scan that changed nothing says nothing";
  // Clearing a session changes nothing the user sees in the library, so the pass must not announce
  // a change.
  for (const auto& e : events()) EXPECT_NE(e.name, "library-changed");
}

}  // namespace
}  // namespace vesko::notes
