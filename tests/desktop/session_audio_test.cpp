// The sound server of the test session: a tone played into the virtual microphone's sink is what
// the default source records, at the format the program captures (16 kHz mono float).
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 16000;

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleFree>;

SimplePtr open(pa_stream_direction_t direction, const char* device, int* error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
  // Small fragments, so the recording starts at once instead of after a long default buffer.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = kRate / 50 * sizeof(float);
  return SimplePtr(pa_simple_new(nullptr, "vesko session test", direction, device, "session test",
                                 &spec, nullptr, &attr, error));
}

// Power of one frequency in the signal (the Goertzel filter).
double power_at(const std::vector<float>& samples, double frequency) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

TEST(SessionAudio, ToneIntoVirtualMicrophoneIsRecordedFromDefaultSource) {
  int error = 0;
  SimplePtr player = open(PA_STREAM_PLAYBACK, "vmic_sink", &error);
  if (!player) {
    if (error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_INVALIDSERVER ||
        error == PA_ERR_NOENTITY) {
      GTEST_SKIP() << "No sound server with a virtual microphone (" << pa_strerror(error)
                   << "): run the suite under scripts/desktop-session.";
    }
    FAIL() << "Opening playback to vmic_sink failed: " << pa_strerror(error);
  }
  SimplePtr recorder = open(PA_STREAM_RECORD, nullptr, &error);
  ASSERT_TRUE(recorder) << "Opening a recording on the default source failed: "
                        << pa_strerror(error);

  std::vector<float> tone(kRate * 3 / 2);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / kRate));
  }
  int play_error = 0;
  std::thread playing([&] {
    if (pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(float), &play_error) == 0) {
      pa_simple_drain(player.get(), &play_error);
    }
  });

  std::vector<float> recorded(kRate);
  const int read =
      pa_simple_read(recorder.get(), recorded.data(), recorded.size() * sizeof(float), &error);
  playing.join();
  ASSERT_EQ(read, 0) << "Recording failed: " << pa_strerror(error);
  ASSERT_EQ(play_error, 0) << "Playing the tone failed: " << pa_strerror(play_error);

  // The recording starts before the tone reaches it: judge the last half second.
  const std::vector<float> tail(recorded.end() - kRate / 2, recorded.end());
  double energy = 0;
  for (float x : tail) energy += double(x) * x;
  const double rms = std::sqrt(energy / tail.size());
  EXPECT_GT(rms, 0.1) << "The microphone recorded (near) silence.";

  const double at_tone = power_at(tail, 440);
  double elsewhere = 0;
  for (double f : {220.0, 330.0, 550.0, 880.0, 1000.0, 3000.0}) {
    elsewhere = std::max(elsewhere, power_at(tail, f));
  }
  EXPECT_GT(at_tone, 100 * elsewhere) << "No clear peak at 440 Hz in the recording.";
}

}  // namespace
