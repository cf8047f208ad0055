// A note session against the test session's sound server: what is played to "vmic_sink" is
// the microphone, what is played to the default sink "speakers" is the computer's audio, and
// both end up in the saved note's recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/pulse_tone.h"
#include "notes/session.h"
#include "session_fixture.h"
#include "store/library.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run_task;

// The strength of one frequency in the samples, relative to their energy, measured over 0.1 s
// windows and summed. A capture under load may drop or repeat a few samples to keep its sources
// in step; each shifts a tone's phase, and over the whole recording the shifted pieces of one
// tone cancel each other in a single measure, as if the tone were absent.
double share_of(const std::vector<std::int16_t>& x, double hz) {
  constexpr std::size_t kWindow = 1600;
  double power = 0, energy = 0;
  for (std::size_t at = 0; at < x.size(); at += kWindow) {
    const std::vector<std::int16_t> part(
        x.begin() + static_cast<long>(at),
        x.begin() + static_cast<long>(std::min(x.size(), at + kWindow)));
    double e = 0;
    for (std::int16_t v : part) e += double(v) * v;
    power += testing_support::power_at(part, hz, 16000);
    energy += e * part.size() / 2;
  }
  return energy > 0 ? power / energy : 0;
}

class RecordedSession : public testing::SessionTest {};

TEST_F(RecordedSession, TheMicrophoneAndTheComputersAudioAreInTheSavedRecording) {
  host_.real_capture = true;
  auto started = start("Desk check");
  ASSERT_TRUE(started) << started.error();
  std::thread mic = testing_support::play_tone("vmic_sink", 440, 2.5, 0.4);
  std::thread computer = testing_support::play_tone("speakers", 1000, 2.5, 0.4);
  mic.join();
  computer.join();
  ASSERT_TRUE(eventually([&] { return notes_.samples_written.load() >= 40'000; }));
  stop_notes(notes_);
  ASSERT_TRUE(eventually([&] { return notes_.copy_state().phase == RecordingPhase::done; }, 60s));

  const NotesState s = notes_.copy_state();
  EXPECT_EQ(s.write_error, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt) << *s.error;
  ASSERT_TRUE(s.note_id);
  auto note = store::get_note(host_.history(), *s.note_id);
  ASSERT_TRUE(note && *note);
  EXPECT_EQ((*note)->state, NoteState::done);
  ASSERT_TRUE((*note)->audio_path);

  const std::string wav = testing::read_text(*(*note)->audio_path);
  ASSERT_GT(wav.size(), 44u + 2u * 32'000u);
  std::vector<std::int16_t> samples((wav.size() - 44) / 2);
  std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
  // Each tone's share depends on the microphone's adaptive gain and on how much silence the
  // recording holds around them, so the bar is well above what an absent tone gives.
  EXPECT_GT(share_of(samples, 440), 0.015);
  EXPECT_GT(share_of(samples, 1000), 0.015);
  EXPECT_LT(share_of(samples, 700), 0.01);  // and nothing that wasn't played
  // The service got the whole recording as one piece, and the header counts every sample.
  ASSERT_EQ(standin_.note_sessions().at(0).chunks.size(), 1u);
  EXPECT_EQ(standin_.note_sessions()[0].chunks[0].samples, samples.size());
}

}  // namespace
}  // namespace vesko::notes
