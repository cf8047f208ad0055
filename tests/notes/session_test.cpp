#include "notes/session.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "notes/finish.h"
#include "session_fixture.h"
#include "store/library.h"
#include "store/note_states.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using standin::Reply;
using testing::eventually;
using testing::read_text;

class Session : public testing::SessionTest {
 protected:
  // Feeds `count` blocks and waits until the recorder has taken them all in.
  void record(int count, std::int16_t level = 0) {
    const std::uint64_t before = notes_.samples_written.load();
    ASSERT_TRUE(host_.capture.feed(testing::block_of(level), count));
    ASSERT_TRUE(eventually([&] {
      return notes_.samples_written.load() == before + std::uint64_t(count) * audio::kMixBlock;
    }));
  }
  std::optional<Note> saved_note() {
    auto id = notes_.copy_state().note_id;
    if (!id) return std::nullopt;
    auto note = store::get_note(host_.history(), *id);
    return note ? *note : std::nullopt;
  }
};

TEST_F(Session, RecordsSendsFinishesAndSavesTheNote) {
  auto started = start("  Weekly sync  ");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->phase, RecordingPhase::recording);
  EXPECT_EQ(started->title, "Weekly sync");
  EXPECT_TRUE(host_.pill_active);
  EXPECT_TRUE(host_.bookmark_hotkey);
  ASSERT_TRUE(started->note_id);
  auto row = store::get_note(host_.history(), *started->note_id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, NoteState::recording);

  // 30 s of silence: one piece cut at 25.1 s, the rest sent when the session stops.
  record(300);
  stop_notes(notes_);
  EXPECT_EQ(phase(), RecordingPhase::sending);
  EXPECT_FALSE(host_.bookmark_hotkey);
  stop_notes(notes_);  // a second stop does nothing
  ASSERT_TRUE(wait_done());

  const NotesState s = notes_.copy_state();
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.seconds, 30.0);
  EXPECT_EQ(s.waiting, 0u);
  ASSERT_EQ(s.chunks.size(), 2u);
  EXPECT_EQ(s.chunks[1].offset, 25.1);
  ASSERT_TRUE(s.segments);
  ASSERT_EQ(s.segments->size(), 2u);
  EXPECT_EQ((*s.segments)[0].speaker, "Speaker 1");
  ASSERT_TRUE(s.summary);
  EXPECT_EQ(s.note_id, started->note_id);

  const auto sessions = standin_.note_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions[0].chunks.size(), 2u);
  EXPECT_EQ(sessions[0].chunks[0].samples, 401'600u);
  EXPECT_EQ(sessions[0].chunks[1].samples, 78'400u);
  EXPECT_TRUE(sessions[0].finished);
  EXPECT_TRUE(eventually([&] { return standin_.note_sessions()[0].deleted; }));

  // The row: done, with the transcript, the summary, both files, and no open service session.
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->state, NoteState::done);
  EXPECT_EQ(note->title, "Weekly sync");
  EXPECT_EQ(note->segments.size(), 2u);
  EXPECT_EQ(note->seconds, 30.0);
  ASSERT_TRUE(note->audio_path && note->transcript_path);
  EXPECT_EQ(fs::file_size(*note->audio_path), 44u + 2u * 480'000u);
  const std::string wav = read_text(*note->audio_path);
  EXPECT_EQ(static_cast<unsigned char>(wav[40]) | static_cast<unsigned char>(wav[41]) << 8 |
                static_cast<unsigned char>(wav[42]) << 16,
            960'000);
  EXPECT_NE(read_text(*note->transcript_path).find("Weekly sync"), std::string::npos);
  EXPECT_EQ(fs::path(*note->transcript_path).stem(), fs::path(*note->audio_path).stem());
  auto open = store::notes_with_server_session(host_.history());
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->empty());

  // One level per block went to the pages.
  std::size_t levels = 0;
  for (auto& e : host_.emitter_.take()) levels += e.name == "notes-level";
  EXPECT_EQ(levels, 300u);
}

// What a long session sends the pages: each transcript chunk once, as it arrives; about once a
// second only the length and the levels; the snapshot only when something in it changes, and
// never with the chunks again. The notes_state reply still holds them all, for a page that
// loads late.
TEST_F(Session, EachChunkGoesOutOnceAndTheClockCarriesOnlyTheLengthAndLevels) {
  ASSERT_TRUE(start("Long one"));
  record(600);  // 60 s: two pieces cut and sent
  ASSERT_TRUE(eventually(
      [&] { return notes_.copy_state().chunks.size() == 2 && notes_.pieces_waiting.load() == 0; }));
  // The clock turns at every tenth block: 0.1 s, 1.1 s, ...
  auto tick_at = [](int block) { return static_cast<double>(block * 1600) / 16000; };
  record(10);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().seconds == tick_at(601); }));
  std::vector<shell::RecordingEmitter::Emitted> sent = host_.emitter_.take();

  std::vector<std::int64_t> seqs;
  std::size_t clocks = 0;
  for (const auto& e : sent) {
    auto v = json::parse<json::Value>(e.payload);
    ASSERT_TRUE(v) << e.payload;
    if (e.name == "notes-chunk") {
      EXPECT_EQ(e.windows, unsigned{kMainWindow});
      seqs.push_back(v->find("seq")->as_i64().value());
    } else if (e.name == "notes-state") {
      ASSERT_TRUE(v->find("chunks")->as_array());
      EXPECT_TRUE(v->find("chunks")->as_array()->empty()) << e.payload;
    } else if (e.name == "notes-clock") {
      ++clocks;
      EXPECT_EQ(e.windows, unsigned{kMainWindow});
      ASSERT_TRUE(v->as_object());
      EXPECT_EQ(v->as_object()->size(), 3u) << e.payload;
      EXPECT_EQ(v->find("mic")->as_f64(), 0.5);
      EXPECT_EQ(v->find("computer")->as_f64(), 0.25);
    }
  }
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{0, 1}));
  EXPECT_GE(clocks, 55u);
  const NotesState reply = notes_status(notes_);
  ASSERT_EQ(reply.chunks.size(), 2u);
  EXPECT_EQ(reply.chunks[1].offset, 25.1);

  // Ten quiet seconds with no piece cut: the clock alone, the seconds rising.
  record(100);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().seconds == tick_at(701); }));
  std::vector<double> seconds, expected;
  for (const auto& e : host_.emitter_.take()) {
    EXPECT_NE(e.name, "notes-state") << e.payload;
    if (e.name == "notes-clock")
      seconds.push_back(json::parse<json::Value>(e.payload)->find("seconds")->as_f64().value());
  }
  for (int block = 611; block <= 701; block += 10) expected.push_back(tick_at(block));
  EXPECT_EQ(seconds, expected);

  // A notice that comes up goes out with the snapshot at the next tick.
  host_.capture.notice().set("Recording the microphone only.");
  record(10);
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : host_.emitter_.take())
      if (e.name == "notes-state" &&
          e.payload.find("Recording the microphone only.") != std::string::npos)
        return true;
    return false;
  }));
}

TEST_F(Session, ACompleteNoteLosesItsRecordingWithoutKeepAudioAndABlankTitleTakesTheSummarys) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  auto started = start("   ");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->title, "");
  const std::string wav = started->audio_path.value();
  record(20);
  stop_notes(notes_);
  ASSERT_TRUE(wait_done());
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_EQ(notes_.copy_state().audio_path, std::nullopt);
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->audio_path, std::nullopt);
  EXPECT_EQ(note->title, "Stand-in summary");
  EXPECT_EQ(note->state, NoteState::done);
}

TEST_F(Session, ARecordingThatCantBeDeletedKeepsItsPath) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  standin_.on("POST", "/v1/notes/*/finish", Reply::late(500ms));
  auto started = start("Stays");
  ASSERT_TRUE(started);
  const fs::path wav = started->audio_path.value();
  record(20);
  stop_notes(notes_);
  ASSERT_TRUE(eventually([&] { return notes_.recorder_done.load(); }));
  // Something the delete can't remove now stands where the recording was.
  fs::remove(wav);
  fs::create_directories(wav / "inside");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(notes_.copy_state().audio_path, wav.string());
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->audio_path, wav.string());
  EXPECT_EQ(note->state, NoteState::done);
}

TEST_F(Session, RefusedPiecesLeaveAnUnprocessedNoteWithItsRecording) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  standin_.on("PUT", "/v1/notes/*/chunks/*", Reply::error(413, "session_full", "full"));
  ASSERT_TRUE(start("Board"));
  record(600);  // two pieces: the first is refused, the second is never sent
  stop_notes(notes_);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(standin_.requests("PUT", "/v1/notes/*/chunks/*").size(), 1u);
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->state, NoteState::unprocessed);
  EXPECT_EQ(note->transcript_path, std::nullopt);
  ASSERT_TRUE(note->audio_path);
  EXPECT_TRUE(fs::exists(*note->audio_path));
  EXPECT_EQ(note->error,
            "This session reached the server's length limit. Vesko keeps recording on this "
            "computer; use Recover on the note afterwards. About 60 seconds of the recording "
            "isn't in this transcript. It's in the recording; Recover sends it again.");
  EXPECT_TRUE(standin_.note_sessions()[0].deleted);
  EXPECT_FALSE(standin_.note_sessions()[0].finished);
}

TEST_F(Session, ASetAsidePieceMakesAPartialNoteWithTheMissingPart) {
  for (int i = 0; i < 3; ++i)
    standin_.queue("PUT", "/v1/notes/*/chunks/*", Reply::error(400, "bad_audio", "odd"));
  ASSERT_TRUE(start("Partial"));
  record(300);
  stop_notes(notes_);
  ASSERT_TRUE(wait_done());
  const NotesState s = notes_.copy_state();
  ASSERT_EQ(s.skipped.size(), 1u);
  EXPECT_EQ(s.skipped[0].at, 0);
  EXPECT_EQ(s.skipped[0].secs, 25.1);
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->state, NoteState::partial);
  EXPECT_EQ(note->error,
            "About 25 seconds of the recording isn't in this transcript. It's in the recording; "
            "Recover sends it again.");
  ASSERT_EQ(note->segments.size(), 1u);
  // The service placed the second piece at 0 s; the recording has it after the missing part.
  EXPECT_EQ(note->segments[0].start, 25.1);
}

TEST_F(Session, FinishingThatFailsKeepsTheTextAsItCameInAndTheRecordingForRecover) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  standin_.on("POST", "/v1/notes/*/finish", Reply::error(409, "finished", "already"));
  ASSERT_TRUE(start("Fallback"));
  record(300);
  stop_notes(notes_);
  ASSERT_TRUE(wait_done());
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->error, "Couldn't get speakers (already). Saved the text as it came in.");
  ASSERT_EQ(note->segments.size(), 2u);
  EXPECT_EQ(note->segments[1].speaker, std::nullopt);
  EXPECT_EQ(note->segments[1].start, 25.1);
  EXPECT_EQ(note->segments[1].end, 25.1);
  // Speakers and summary are still to come: the note can be recovered, and its recording stays.
  EXPECT_EQ(note->state, NoteState::partial);
  ASSERT_TRUE(note->audio_path);
  EXPECT_TRUE(fs::exists(*note->audio_path));
}

TEST_F(Session, TheRecordingIsOnDiskWithItsHeaderFromTheStart) {
  auto started = start("Early");
  ASSERT_TRUE(started) << started.error();
  // A crash now leaves a readable (empty) recording, never a file without a header.
  EXPECT_EQ(fs::file_size(started->audio_path.value()), 44u);
}

TEST_F(Session, MessagesThatAPieceDoesNotAnswerStay) {
  // The limit is reached after the first piece, so the last piece is accepted after it.
  standin::NoteScript script;
  script.max_seconds = 26;
  standin_.notes(script);
  ASSERT_TRUE(start("Limit"));
  host_.capture.feed(testing::block_of(0), 260);
  ASSERT_TRUE(eventually([&] { return host_.capture.stopped(); }));
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(standin_.note_sessions()[0].chunks.size(), 2u);
  EXPECT_EQ(saved_note()->error,
            "Stopped at the 0 minutes limit for one session. Start another to keep going.");
}

TEST_F(Session, AStoppedWaitLeavesNoRetryMessageBehind) {
  standin_.on("PUT", "/v1/notes/*/chunks/*", Reply::error(503, "busy", "busy"));
  ASSERT_TRUE(start("Busy"));
  record(300);
  ASSERT_TRUE(eventually([&] {
    return notes_.copy_state().error.value_or("").find("Retrying") != std::string::npos;
  }));
  stop_notes(notes_);
  notes_.stop_waiting();
  ASSERT_TRUE(wait_done());
  const auto error = saved_note()->error.value_or("");
  EXPECT_EQ(error.find("Retrying"), std::string::npos) << error;
  EXPECT_NE(error.find("of the recording isn't in this transcript"), std::string::npos) << error;
}

TEST_F(Session, AStartThatFailsAfterTheServiceOpenedASessionClosesIt) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeHost&)> break_it;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"the notes folder is a file",
       [](testing::FakeHost& h) { testing::write_file(h.folder(), "x"); },
       "Couldn't create the folder \""},
      {"no thread for the recorder", [](testing::FakeHost& h) { h.no_threads_left = true; },
       "Notes couldn't start recording ("},
  };
  std::size_t sessions = 0;
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(host_.folder(), ec);
    c.break_it(host_);
    auto started = start("Broken");
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error().rfind(c.error_start, 0), 0u) << c.what << ": " << started.error();
    EXPECT_EQ(phase(), RecordingPhase::idle) << c.what;
    ASSERT_EQ(standin_.note_sessions().size(), ++sessions) << c.what;
    EXPECT_TRUE(standin_.note_sessions().back().deleted) << c.what;
    EXPECT_FALSE(host_.pill_active) << c.what;
    auto notes = store::count_notes_before(host_.history(), std::nullopt);
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_EQ(*notes, 0u) << c.what;
    if (fs::is_directory(host_.folder())) EXPECT_TRUE(fs::is_empty(host_.folder())) << c.what;
    host_.no_threads_left = false;
  }
  fs::remove_all(host_.folder());
  auto started = start("Works");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(host_.capture.feed(testing::block_of(0), 1));
}

TEST_F(Session, ALimitOfZeroStopsAfterTheFirstBlock) {
  standin::NoteScript script;
  script.max_seconds = 0;
  standin_.notes(script);
  ASSERT_TRUE(start("Short"));
  host_.capture.feed(testing::block_of(0), 1);
  ASSERT_TRUE(eventually([&] { return host_.capture.stopped(); }));
  ASSERT_TRUE(wait_done());
  const NotesState s = notes_.copy_state();
  EXPECT_EQ(s.error,
            "Stopped at the 0 minutes limit for one session. Start another to keep going.");
  // Nothing was long enough to send, and nothing is missing: finished and saved as done.
  EXPECT_TRUE(standin_.note_sessions()[0].finished);
  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->state, NoteState::done);
  EXPECT_TRUE(note->segments.empty());
}

TEST_F(Session, StartRefusals) {
  host_.set_token(std::nullopt);
  EXPECT_EQ(start().error(), "Sign in first.");
  host_.set_token(standin_.issue_token());

  host_.support = CaptureSupport{};
  EXPECT_EQ(start().error(), "Notes can't record here.");
  host_.support.reason = "No microphone was found.";
  EXPECT_EQ(start().error(), "No microphone was found.");
  host_.support = CaptureSupport{true, "Microphone", "Speakers", std::nullopt, std::nullopt};

  standin_.queue("POST", "/v1/notes", Reply::error(403, "quota_exceeded", "No minutes left."));
  EXPECT_EQ(start().error(), "No minutes left.");

  // A capture that can't start: the service's session is forgotten and the WAV file removed.
  host_.capture_error = "The microphone is busy.";
  EXPECT_EQ(start().error(), "The microphone is busy.");
  EXPECT_TRUE(eventually([&] { return standin_.note_sessions().size() == 1u; }));
  EXPECT_TRUE(standin_.note_sessions()[0].deleted);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "Vesko Notes"));
  EXPECT_EQ(notes_starting().load(), 0);
  EXPECT_EQ(phase(), RecordingPhase::idle);
  host_.capture_error.reset();

  ASSERT_TRUE(start());
  EXPECT_EQ(start().error(), "Notes are already being taken.");
  stop_notes(notes_);
  EXPECT_EQ(start().error(), "Notes are already being taken.");  // still sending
  ASSERT_TRUE(wait_done());
  // From done a new session starts and replaces the old snapshot.
  const auto old_id = notes_.copy_state().note_id;
  auto again = start("Again");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->title, "Again");
  EXPECT_NE(again->note_id, old_id);
  EXPECT_TRUE(again->chunks.empty());
}

TEST_F(Session, OfTwoStartsAtOnceOnlyOneOpensASession) {
  // The probe is slow, so the two starts overlap.
  standin_.queue("POST", "/v1/notes", Reply::late(300ms));
  std::optional<Result<NotesState>> other;
  std::thread second([&] {
    std::this_thread::sleep_for(50ms);
    other = start("Second");
  });
  auto first = start("First");
  second.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(*other);
  EXPECT_EQ(other->error(), "Notes are already being taken.");
  EXPECT_EQ(standin_.note_sessions().size(), 1u);
  EXPECT_EQ(notes_.copy_state().title, "First");
}

TEST_F(Session, ATitleIsTrimmedAndCutToAHundredCharacters) {
  std::string long_title;
  for (int i = 0; i < 150; ++i) long_title += "é";
  EXPECT_EQ(session_title("  \t" + long_title + " "), long_title.substr(0, 200));
  EXPECT_EQ(session_title(" \u3000 "), "");
  auto started = start(long_title);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->title, long_title.substr(0, 200));
  EXPECT_EQ(saved_note()->title, long_title.substr(0, 200));
  EXPECT_EQ(session_limit_samples(-1), 0u);
  EXPECT_EQ(session_limit_samples(std::nan("")), 0u);
  EXPECT_EQ(session_limit_samples(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(session_limit_samples(2.5), 40'000u);
}

TEST_F(Session, BookmarksMarkTheAudioPosition) {
  EXPECT_EQ(add_bookmark_now(notes_).error(), "Notes aren't being recorded.");
  ASSERT_TRUE(start());
  auto first = add_bookmark_now(notes_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at, 0);  // before the first block
  record(10);
  auto second = add_bookmark_now(notes_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at, 1.0);
  EXPECT_EQ(second->id, 2u);
  auto again = add_bookmark_now(notes_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, 2u);
  EXPECT_EQ(host_.tones, 2);
  EXPECT_EQ(notes_.copy_state().bookmarks.size(), 2u);

  // A full list refuses a new mark but still answers one within a second of an existing one.
  notes_.change_state([](NotesState& s) {
    s.bookmarks.clear();
    for (std::uint32_t i = 1; i <= 200; ++i) s.bookmarks.push_back({i, 100.0 + i * 2, ""});
  });
  EXPECT_EQ(add_bookmark_now(notes_).error(), "A note keeps at most 200 bookmarks.");
  record(1'010);  // to 102.0 s, half a second from the first bookmark
  EXPECT_EQ(add_bookmark_now(notes_)->id, 1u);

  stop_notes(notes_);
  EXPECT_EQ(add_bookmark_now(notes_).error(), "Notes aren't being recorded.");
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(saved_note()->bookmarks.size(), 200u);
}

TEST_F(Session, TheToggleStartsStopsOrShowsTheWindow) {
  // Finishing waits a while, so the stopped session is still busy when toggled again.
  standin_.on("POST", "/v1/notes/*/finish", Reply::late(3s));
  toggle_notes(notes_);
  ASSERT_TRUE(eventually([&] { return host_.main_shown == 1; }));
  EXPECT_EQ(phase(), RecordingPhase::recording);
  toggle_notes(notes_);
  // Still sending its last pieces, or already waiting for the finish.
  const auto busy = phase();
  EXPECT_TRUE(busy == RecordingPhase::sending || busy == RecordingPhase::speakers) << int(busy);
  toggle_notes(notes_);
  EXPECT_EQ(host_.main_shown, 2);
  EXPECT_NE(phase(), RecordingPhase::recording);
  ASSERT_TRUE(wait_done());

  // From done: dismissed first (idle goes out), then a start, which here fails.
  host_.set_token(std::nullopt);
  states();
  toggle_notes(notes_);
  ASSERT_TRUE(eventually([&] { return host_.main_shown == 3; }));
  const auto sent = states();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].substr(0, 16), R"({"phase":"idle",)");
  EXPECT_EQ(host_.pill_error, "Sign in first.");
}

// The program's stop comes during a note: what the service transcribed so far is saved, partial,
// with the whole recording for Recover; nothing more is sent and the finish isn't waited for.
TEST_F(Session, TheProgramsEndSavesTheTextSoFarAndKeepsTheRecording) {
  EXPECT_TRUE(session_settled(notes_));
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  ASSERT_TRUE(start("Ended"));
  EXPECT_FALSE(session_settled(notes_));
  record(300);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().chunks.size() == 1; }));
  program_stop_.request_stop();
  EXPECT_TRUE(notes_.ending.stop_requested());
  EXPECT_TRUE(notes_.waiting_stopped());
  ASSERT_TRUE(eventually([&] { return session_settled(notes_); }));

  auto note = saved_note();
  ASSERT_TRUE(note);
  EXPECT_EQ(note->state, NoteState::partial);
  ASSERT_EQ(note->segments.size(), 1u);
  EXPECT_EQ(note->segments[0].text, "Piece 1.");
  EXPECT_EQ(note->error,
            "Couldn't get speakers (Vesko was closed first). Saved the text as it came in. About "
            "5 seconds of the recording isn't in this transcript. It's in the recording; Recover "
            "sends it again.");
  ASSERT_TRUE(note->audio_path && note->transcript_path);
  EXPECT_EQ(fs::file_size(*note->audio_path), 44u + 2u * 480'000u) << "the recording is whole";
  const auto sessions = standin_.note_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].chunks.size(), 1u);
  EXPECT_FALSE(sessions[0].finished);
  EXPECT_TRUE(sessions[0].deleted) << "no service session is left open";
}

TEST_F(Session, StatusFillsKeepAudioWhileIdleAndResetDismissesADoneSession) {
  host_.change_settings([](Settings& s) { s.notes_keep_audio = false; });
  EXPECT_FALSE(notes_status(notes_).keep_audio);
  host_.change_settings([](Settings& s) { s.notes_keep_audio = true; });
  EXPECT_TRUE(notes_status(notes_).keep_audio);
  ASSERT_TRUE(start());
  stop_notes(notes_);
  ASSERT_TRUE(wait_done());
  emit_notes_state(notes_);
  EXPECT_EQ(phase(), RecordingPhase::idle);
  EXPECT_EQ(notes_.copy_state().note_id, std::nullopt);
}

}  // namespace
}  // namespace vesko::notes
