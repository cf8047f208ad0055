#include "notes/finish.h"

#include <gtest/gtest.h>

#include "session_fixture.h"
#include "store/library.h"
#include "store/note_states.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using testing::eventually;
using testing::run_task;

// seconds is the total length missing; intact tells whether the recording still holds it, which
// adds the sentence about Recover.
struct NoticeCase {
  double seconds;
  bool intact;
  const char* sentence;
};

class MissingPart : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(MissingPart, NamesTheLengthInWords) {
  const NoticeCase& c = GetParam();
  // Half of it set aside, half never sent.
  const std::vector<SkippedSpan> aside{{10, c.seconds / 2}};
  // Unsent audio is counted in samples, 16,000 to the second. For 75 seconds, 37.5 are set aside
  // and the other 37.5 become 600,000 samples, so the notice must add both sources up.
  const auto unsent = static_cast<std::uint64_t>(c.seconds / 2 * 16'000);
  EXPECT_EQ(missing_part_notice(aside, unsent, c.intact), c.sentence);
}

// The unit is picked before rounding: 89.6 is still told in seconds and rounds to 90, while 90 is
// already 1.5 minutes and rounds to 2. Anything under a second is raised to 1. An hour and a half
// stays in minutes, since "2 hours" would be far off.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingPart,
    ::testing::Values(
        NoticeCase{75, false, "About 75 seconds of the recording isn't in this transcript."},
        NoticeCase{0.3, false, "About 1 second of the recording isn't in this transcript."},
        NoticeCase{89.6, false, "About 90 seconds of the recording isn't in this transcript."},
        NoticeCase{90, false, "About 2 minutes of the recording isn't in this transcript."},
        NoticeCase{3600, false, "About 1 hour of the recording isn't in this transcript."},
        NoticeCase{5400, false, "About 90 minutes of the recording isn't in this transcript."},
        NoticeCase{7200, true,
                   "About 2 hours of the recording isn't in this transcript. It's in the "
                   "recording; Recover sends it again."}));

TEST(RecordingTime, ASegmentEndingAtAGapKeepsItsEndAndOneStartingThereMoves) {
  // At second 30 of the audio that was sent, 30 seconds of the recording are missing. A start at
  // 30 lies after the gap and becomes 60, and an end of 45 becomes 75. An end at 30 lies before it
  // and stays, or segment A would stretch across the gap.
  const std::vector<TimeShift> shifts{{30, 30}};
  auto moved = segments_in_recording_time(
      {{"A", 10, 30, "before"}, {"B", 30, 45, "after"}, {"C", 29, 29, "flat"}}, shifts);
  EXPECT_EQ(moved[0].start, 10);
  EXPECT_EQ(moved[0].end, 30);
  EXPECT_EQ(moved[1].start, 60);
  EXPECT_EQ(moved[1].end, 75);
  EXPECT_EQ(moved[2].end, 29);
}

class Finish : public testing::SessionTest {
 protected:
  std::string open_session() {
    auto started = run_task(start_notes_session(host_, false));
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed start is noted
    // here and an empty id returned.
    EXPECT_TRUE(started);
    return started ? started->id : "";
  }
  FinishResult finish(const std::string& id, StopToken stop = {}) {
    return run_task(finish_notes(host_, id, 2s, stop));
  }
};

TEST_F(Finish, TransientFailuresAreRetriedAndTheStatusPolledUntilDone) {
  standin::NoteScript script;
  script.processing_polls = 3;
  standin_.notes(script);
  const std::string id = open_session();
  const std::string finish_path = "/v1/notes/" + id + "/finish";
  // Queued replies are used up in order, one for each request: 503, then 502, then the scripted
  // answer, which makes three POSTs. The 502 body isn't JSON and must still count as a passing
  // failure.
  standin_.queue("POST", finish_path, Reply::error(503, "busy", "busy"));
  standin_.queue("POST", finish_path, Reply::json(502, "<html>gateway</html>"));
  standin_.queue("GET", "/v1/notes/" + id, Reply::dropped());
  auto result = finish(id);
  ASSERT_TRUE(std::holds_alternative<NotesStatus>(result));
  EXPECT_EQ(std::get<NotesStatus>(result).status, "done");
  EXPECT_EQ(standin_.requests("POST", finish_path).size(), 3u);
  // Three polls that say processing and a fourth that says done.
  EXPECT_EQ(standin_.note_sessions()[0].status_polls, 4);
  // Retries and polls share the same fixed pause; it doesn't grow with repeated failures.
  for (auto d : host_.clock_.slept()) EXPECT_EQ(d, 2s);
}

TEST_F(Finish, ARefusalOrAStopEndsFinishing) {
  const std::string id = open_session();
  standin_.on("POST", "/v1/notes/" + id + "/finish", Reply::error(404, "not_found", "gone"));
  auto refused = finish(id);
  ASSERT_TRUE(std::holds_alternative<service::ServiceError>(refused));
  EXPECT_EQ(std::get<service::ServiceError>(refused).display(), "gone");

  StopSource stop;
  // The stop is requested before finish_notes is even called. It must win without a request being
  // sent, which the count at the end of the test confirms.
  stop.request_stop();
  EXPECT_TRUE(std::holds_alternative<FinishStopped>(finish(id, stop.token())));

  // Thirty retries of a lasting outage, then the error.
  standin_.on("POST", "/v1/notes/" + id + "/finish", Reply::error(500, "internal", "down"));
  auto down = finish(id);
  ASSERT_TRUE(std::holds_alternative<service::ServiceError>(down));
  // The count runs over the whole test: one POST for the 404, which isn't retried, none for the
  // stopped call, and 31 for the outage, a first try and thirty more.
  EXPECT_EQ(standin_.requests("POST", "/v1/notes/" + id + "/finish").size(), 1u + 31u);
}

class FinishSession : public testing::SessionTest {
 protected:
  // The ASSERTs here leave only this helper; the calling test carries on and fails at its own
  // checks.
  void record_and_stop(int blocks) {
    ASSERT_TRUE(run_task(start_taking_notes(notes_, "Voices")));
    ASSERT_TRUE(host_.capture.feed(testing::block_of(0), blocks));
    // Audio is written in the background. Stopping before the counter reaches blocks times
    // kMixBlock could end the recording with part of the feed not yet written.
    ASSERT_TRUE(eventually(
        [&] { return notes_.samples_written.load() == std::uint64_t(blocks) * audio::kMixBlock; }));
    stop_notes(notes_);
  }
};

TEST_F(FinishSession, APendingSummaryIsWaitedForAfterTheSave) {
  standin::NoteScript script;
  script.summary_pending_polls = 5;
  standin_.notes(script);
  // Atomic because the hook runs while the test thread is polling it.
  std::atomic<int> waited{0};
  std::optional<std::int64_t> waited_note;
  RecordingPhase phase_then = RecordingPhase::idle;
  summaries_.apply_fn = [&](std::int64_t id, std::string session,
                            std::vector<Segment> segments) -> Task<void> {
    waited_note = id;
    phase_then = notes_.copy_state().phase;
    EXPECT_EQ(session, standin_.note_sessions()[0].id);
    EXPECT_EQ(segments.size(), 1u);
    // The service's copy is still there while the summary is awaited.
    EXPECT_FALSE(standin_.note_sessions()[0].deleted);
    // Counted last, so once the test sees 1, the plain waited_note and phase_then are already set
    // and can be read.
    ++waited;
    co_return;
  };
  record_and_stop(20);
  ASSERT_TRUE(eventually([&] { return waited == 1; }));
  // The note counts as done while its summary is still pending: it's saved first with no summary
  // and the pending flag set, and the user isn't kept waiting.
  EXPECT_EQ(phase_then, RecordingPhase::done);
  auto note = store::get_note(host_.history(), *waited_note);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->summary, std::nullopt);
  EXPECT_TRUE((*note)->summary_pending);
  // Deletion follows only after the hook has returned, because the summary still has to be fetched
  // from that session.
  EXPECT_TRUE(eventually([&] { return standin_.note_sessions()[0].deleted; }));
}

TEST_F(FinishSession, RecognisedVoicesNameTheSpeakersAndAreKept) {
  std::vector<std::string> kept;
  voices_.recognize_voices_fn = [](const std::vector<SpeakerVoice>& voices,
                                   std::optional<std::int64_t>) {
    std::vector<VoiceMatch> m;
    for (const auto& v : voices) m.push_back({v.speaker, "Ana", std::nullopt});
    return Result<std::vector<VoiceMatch>>(m);
  };
  voices_.apply_voice_names_fn = [](const std::vector<VoiceMatch>& matches,
                                    std::vector<Segment>& segments,
                                    std::optional<NoteSummary>& summary) {
    for (auto& s : segments)
      for (const auto& m : matches)
        if (s.speaker == m.speaker) s.speaker = m.name;
    // Changing the title shows that the hook is handed the summary as well as the segments.
    if (summary) summary->title = "Named";
  };
  voices_.keep_voices_fn = [&](std::int64_t, const std::vector<SpeakerVoice>& voices,
                               const std::vector<VoiceMatch>&) -> Status {
    for (const auto& v : voices) kept.push_back(v.speaker);
    return {};
  };
  record_and_stop(20);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().phase == RecordingPhase::done; }));
  const NotesState s = notes_.copy_state();
  ASSERT_TRUE(s.segments && s.segments->size() == 1u);
  EXPECT_EQ((*s.segments)[0].speaker, "Ana");
  EXPECT_EQ(s.summary->title, "Named");
  // Voices are kept under the service's label, not under "Ana", so renaming the segments must
  // leave the voices alone. Reading kept right after done relies on the voices being kept before
  // the phase changes.
  EXPECT_EQ(kept, std::vector<std::string>{"Speaker 1"});
  auto note = store::get_note(host_.history(), *s.note_id);
  // The stored row has the name too, so names are applied before the note is saved.
  EXPECT_EQ((*note)->segments[0].speaker, "Ana");

  // With recognition switched off nothing is asked or kept.
  kept.clear();
  host_.change_settings([](Settings& st) { st.recognize_voices = false; });
  // Replaces the earlier hook with one that fails the test if it's called at all.
  voices_.recognize_voices_fn = [](const auto&, auto) -> Result<std::vector<VoiceMatch>> {
    ADD_FAILURE() << "recognition is off";
    return std::vector<VoiceMatch>{};
  };
  emit_notes_state(notes_);
  notes_.samples_written.store(0);
  ASSERT_TRUE(run_task(start_taking_notes(notes_, "Off")));
  stop_notes(notes_);
  // Nothing was fed this time; a recording without audio must also reach done, and without an
  // error.
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().phase == RecordingPhase::done; }));
  EXPECT_EQ(notes_.copy_state().error, std::nullopt);
}

}  // namespace
}  // namespace vesko::notes
