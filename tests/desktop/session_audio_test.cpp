// The sound server of the test session: a tone played into the virtual microphone's sink is what
// the default source records, at the format the program captures (16 kHz mono float).
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "common/pulse_tone.h"

namespace {

// Plays a 440 Hz sine into the virtual microphone's sink from a second thread while the test
// thread records the default source, then judges the recording by loudness and by frequency. Both
// streams are opened before either carries data, and the player thread is joined before any result
// is checked.
constexpr int kRate = 16000;

using vesko::testing_support::open_simple;
using vesko::testing_support::power_at;
using vesko::testing_support::SimplePtr;

TEST(SessionAudio, ToneIntoVirtualMicrophoneIsRecordedFromDefaultSource) {
  int error = 0;
  SimplePtr player = open_simple(PA_STREAM_PLAYBACK, "vmic_sink", &error);
  if (!player) {
    // Only a missing server or a missing sink skips the test; any other error is a failure.
    if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER ||
        error == PA_ERR_NOENTITY) {
      GTEST_SKIP() << "No sound server with a virtual microphone (" << pa_strerror(error)
                   << "): run the suite under scripts/desktop-session.";
    }
    FAIL() << "Opening playback to vmic_sink failed: " << pa_strerror(error);
  }
  SimplePtr recorder = open_simple(PA_STREAM_RECORD, nullptr, &error);
  ASSERT_TRUE(recorder) << "Opening a recording on the default source failed: "
                        << pa_strerror(error);

  // 24000 samples, 1.5 s, against the 1 s read below: the tone outlasts a late start of up to half
  // a second.
  const std::vector<float> tone = vesko::testing_support::sine(440, kRate, kRate * 3 / 2);
  // Kept apart from `error`, which the recording thread may write at the same time.
  int play_error = 0;
  std::thread playing([&] {
    if (pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(float), &play_error) == 0) {
      pa_simple_drain(player.get(), &play_error);
    }
  });

  std::vector<float> recorded(kRate);
  const int read =
      pa_simple_read(recorder.get(), recorded.data(), recorded.size() * sizeof(float), &error);
  // Joined before the assertions: a fatal one returns from the test, and destroying a joinable
  // thread ends the process.
  playing.join();
  ASSERT_EQ(read, 0) << "Recording failed: " << pa_strerror(error);
  ASSERT_EQ(play_error, 0) << "Playing the tone failed: " << pa_strerror(play_error);

  // The recording starts before the tone reaches it: judge the last half second.
  const std::vector<float> tail(recorded.end() - kRate / 2, recorded.end());
  double energy = 0;
  for (float x : tail) energy += double(x) * x;
  const double rms = std::sqrt(energy / tail.size());
  EXPECT_GT(rms, 0.1) << "The microphone recorded (near) silence.";

  // Each frequency probed fits whole cycles into the half second (440 Hz: 220, 330 Hz: 165), so a
  // pure tone hardly leaks into the others.
  const double at_tone = power_at(tail, 440, kRate);
  double elsewhere = 0;
  for (double f : {220.0, 330.0, 550.0, 880.0, 1000.0, 3000.0}) {
    elsewhere = std::max(elsewhere, power_at(tail, f, kRate));
  }
  EXPECT_GT(at_tone, 100 * elsewhere) << "No clear peak at 440 Hz in the recording.";
}

}  // namespace
