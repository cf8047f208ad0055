// The audio code against the test session's sound server: whatever is played to "vmic_sink"
// is what the default source "vmic" records, and the default sink "speakers" is the
// computer's audio.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/beep.h"
#include "audio/capture.h"
#include "audio/recorder.h"
#include "audio/resample.h"

namespace vesko::audio {
namespace {

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleFree>;

SimplePtr open_simple(pa_stream_direction_t direction, const char* device) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = 16000 / 50 * sizeof(float);
  int error = 0;
  return SimplePtr(pa_simple_new(nullptr, "vesko audio test", direction, device, "audio test",
                                 &spec, nullptr, &attr, &error));
}

// Plays a tone of `seconds` to `sink` on a thread of its own.
std::thread play(const char* sink, double hz, double seconds) {
  return std::thread([sink, hz, seconds] {
    SimplePtr player = open_simple(PA_STREAM_PLAYBACK, sink);
    if (!player) return;
    std::vector<float> tone(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 16000));
    }
    int error = 0;
    if (pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(float), &error) == 0) {
      pa_simple_drain(player.get(), &error);
    }
  });
}

double power_at(std::span<const float> x, double hz, double rate) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// True when `hz` stands out clearly from other frequencies in the last half second.
bool has_tone(const std::vector<float>& x, double hz, double rate) {
  if (x.size() < rate / 2) return false;
  const std::span<const float> tail(x.data() + x.size() - static_cast<std::size_t>(rate / 2),
                                    static_cast<std::size_t>(rate / 2));
  double elsewhere = 0;
  for (double f : {hz * 0.5, hz * 0.75, hz * 1.25, hz * 2.0, 3000.0}) {
    elsewhere = std::max(elsewhere, power_at(tail, f, rate));
  }
  return power_at(tail, hz, rate) > 100 * elsewhere;
}

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_devices().default_output()) {
      GTEST_SKIP() << "No sound server: run the suite under scripts/desktop-session.";
    }
  }
};

TEST_F(Devices, ProbeFindsTheSessionsMicrophoneAndSpeakers) {
  const CaptureSupport support = probe_capture_sources();
  EXPECT_TRUE(support.supported);
  EXPECT_EQ(support.microphone, "Microphone");
  EXPECT_EQ(support.computer, "Speakers");
}

TEST_F(Devices, RecorderRecordsTheDefaultMicrophone) {
  AudioThread thread = spawn_audio_thread();
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto rate = audio_thread_call_with(thread, tx);
  ASSERT_TRUE(rate) << rate.error();
  std::thread player = play("vmic_sink", 440, 1.5);
  player.join();
  auto recording = audio_thread_call(thread);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->sample_rate, *rate);
  EXPECT_FALSE(recording->failure);
  EXPECT_GT(recording->samples.size(), *rate);
  EXPECT_TRUE(has_tone(recording->samples, 440, *rate));

  std::size_t forwarded = 0;
  while (auto block = rx.try_recv()) forwarded += block->size();
  EXPECT_EQ(forwarded, recording->samples.size()) << "every block reached the listener";

  auto clip = resample_clip(recording->samples, *rate);
  ASSERT_TRUE(clip);
  EXPECT_TRUE(has_tone(*clip, 440, 16000));
}

TEST_F(Devices, CaptureRecordsTheComputersAudio) {
  auto started = start_capture(probe_capture_sources());
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->microphone_started);
  EXPECT_TRUE(started->computer_started);
  std::thread player = play("speakers", 1000, 1.5);
  player.join();
  started->stop->store(true);
  std::vector<float> mixed;
  float computer_level = 0;
  while (auto block = started->blocks.recv()) {
    computer_level = std::max(computer_level, block->computer_level);
    for (std::int16_t x : block->samples) mixed.push_back(x / 32768.0f);
  }
  EXPECT_GT(computer_level, 0.3f);
  EXPECT_GT(mixed.size(), 16000u);
  // The tone ends a little before the capture does: look at the second before the end.
  mixed.resize(mixed.size() - std::min<std::size_t>(mixed.size(), 4000));
  EXPECT_TRUE(has_tone(mixed, 1000, 16000));
  EXPECT_FALSE(capture_notice(*started));
}

TEST_F(Devices, TonesPlayOnTheDefaultOutput) {
  SimplePtr monitor = open_simple(PA_STREAM_RECORD, "speakers.monitor");
  ASSERT_TRUE(monitor);
  std::vector<float> heard(16000 * 3 / 2);
  std::thread listening([&] {
    int error = 0;
    pa_simple_read(monitor.get(), heard.data(), heard.size() * sizeof(float), &error);
  });
  Status played = play_tones(TONE_START);
  listening.join();
  ASSERT_TRUE(played) << played.error();
  // The monitor lags behind the sink; the tone, 0.11 s long, is somewhere in the recording.
  double at_tone = 0, elsewhere = 0;
  for (std::size_t start = 0; start + 1600 <= heard.size(); start += 400) {
    const std::span<const float> w(heard.data() + start, 1600);
    at_tone = std::max(at_tone, power_at(w, 880, 16000));
    elsewhere = std::max(elsewhere, power_at(w, 440, 16000));
  }
  EXPECT_GT(at_tone, 1.0);
  EXPECT_GT(at_tone, 100 * elsewhere);
}

}  // namespace
}  // namespace vesko::audio
