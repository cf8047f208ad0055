// A note session against the test session's sound server: what is played to "vmic_sink" is
// the microphone, what is played to the default sink "speakers" is the computer's audio, and
// both end up in the saved note's recording.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "notes/session.h"
#include "session_fixture.h"
#include "store/library.h"

namespace vesko::notes {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::run_task;

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

std::thread play(const char* sink, double hz, double seconds) {
  return std::thread([sink, hz, seconds] {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    int error = 0;
    std::unique_ptr<pa_simple, SimpleFree> player(pa_simple_new(nullptr, "vesko notes test",
                                                                PA_STREAM_PLAYBACK, sink, "tone",
                                                                &spec, nullptr, nullptr, &error));
    if (!player) return;
    std::vector<float> tone(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 16000));
    if (pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(float), &error) == 0)
      pa_simple_drain(player.get(), &error);
  });
}

// The strength of one frequency in the samples (Goertzel), relative to their energy.
double share_of(const std::vector<std::int16_t>& x, double hz) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / 16000);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::int16_t v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return energy > 0 ? power / (energy * x.size() / 2) : 0;
}

class RecordedSession : public testing::SessionTest {};

TEST_F(RecordedSession, TheMicrophoneAndTheComputersAudioAreInTheSavedRecording) {
  host_.real_capture = true;
  auto started = start("Desk check");
  ASSERT_TRUE(started) << started.error();
  std::thread mic = play("vmic_sink", 440, 2.5);
  std::thread computer = play("speakers", 1000, 2.5);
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
