/*
 * Checks the beeps at three levels: the samples synthesize_tones computes, the bytes play_tones
 * hands to an output stream, and the background TonePlayer. Fake devices stand in for the sound
 * hardware, record what was played and can be set to fail at a chosen stage. The playback test
 * uses synthesize_tones for its expected values, so it relies on the synthesis test for their
 * correctness.
 */
#include "audio/beep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "fake_devices.h"

namespace vesko::audio {
namespace {

using testing::FakeDevices;

// Gives the peak without regard to sign, and 0 for an empty list.
float loudest(const std::vector<float>& x) {
  float m = 0;
  for (float v : x) m = std::max(m, std::abs(v));
  return m;
}

TEST(SynthesizeTones, LengthsFadesAndSilence) {
  const auto start = synthesize_tones(TONE_START, 48000);
  // 5280 samples at 48000 a second are 110 ms; the stop tone below has the same length, 4851
  // samples at 44100.
  ASSERT_EQ(start.size(), 5280u);
  EXPECT_EQ(start[0], 0.0f);
  EXPECT_LE(loudest(start), 0.3f);
  EXPECT_GT(loudest(start), 0.299f);
  // Full level from sample 480 on: the envelope, read off a sample near a crest.
  const float wave = std::sin(481.0f * 880.0f * 6.2831855f / 48000.0f);
  EXPECT_FLOAT_EQ(start[481], wave * 0.3f);
  // The fade-in starts at exactly zero, but the fade-out ends one step of 1/480 above it.
  EXPECT_FLOAT_EQ(start[5279], std::sin(5279.0f * 880.0f * 6.2831855f / 48000.0f) * 0.3f / 480);

  EXPECT_EQ(synthesize_tones(TONE_STOP, 44100).size(), 4851u);

  const auto error = synthesize_tones(TONE_ERROR, 48000);
  // A tone of 120 ms, a gap of 60 ms and a second tone of 120 ms. The second tone therefore starts
  // at sample 8640, the offset used below.
  ASSERT_EQ(error.size(), 5760u + 2880u + 5760u);
  EXPECT_TRUE(std::all_of(error.begin() + 5760, error.begin() + 5760 + 2880,
                          [](float x) { return x == 0.0f; }));
  EXPECT_GT(loudest(std::vector<float>(error.begin() + 8640, error.end())), 0.29f);
  EXPECT_TRUE(synthesize_tones({}, 48000).empty());
}

TEST(PlayTones, WritesTheListToEveryChannelThenSilence) {
  FakeDevices devices;
  devices.speaker_config = StreamConfig{8000, 2, SampleFormat::U16, "u16"};
  const auto want = synthesize_tones(TONE_BOOKMARK, 8000);
  // Room for ten frames more than the tone, at two channels of two bytes, so that the silence
  // after the list is seen too.
  devices.playback_bytes = (want.size() + 10) * 2 * 2;
  ASSERT_TRUE(play_tones(TONE_BOOKMARK, devices));
  ASSERT_EQ(devices.opens.size(), 1u);
  const std::vector<std::byte>& buffer = devices.opens[0]->played;
  ASSERT_EQ(buffer.size(), devices.playback_bytes);
  std::vector<std::uint16_t> values(buffer.size() / 2);
  std::memcpy(values.data(), buffer.data(), buffer.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(values[2 * i], to_u16(want[i])) << i;
    ASSERT_EQ(values[2 * i + 1], values[2 * i]) << i;
  }
  // Silence in unsigned 16-bit samples is the midpoint, 32768, and not zero.
  for (std::size_t i = want.size() * 2; i < values.size(); ++i) ASSERT_EQ(values[i], 32768u);
  EXPECT_FALSE(devices.opens[0]->alive) << "the stream is closed when the list has played";
}

TEST(PlayTones, FailuresAreReportedNotThrown) {
  // Each case breaks a different stage, from finding the device to starting the stream, and
  // expects that stage's error text unchanged.
  struct Case {
    const char* name;
    std::function<void(FakeDevices&)> set_up;
    std::string want;
  };
  const Case cases[] = {
      {"no device", [](FakeDevices& d) { d.speakers.reset(); }, "no output device"},
      {"config", [](FakeDevices& d) { d.speaker_config = err("the device spk0 is gone"); },
       "the device spk0 is gone"},
      {"format",
       [](FakeDevices& d) {
         d.speaker_config = StreamConfig{48000, 2, SampleFormat::Other, "s24le"};
       },
       "unsupported output format s24le"},
      {"build", [](FakeDevices& d) { d.build_error = "Invalid argument"; }, "Invalid argument"},
      {"start", [](FakeDevices& d) { d.start_result = err("Timeout"); }, "Timeout"},
  };
  for (const Case& c : cases) {
    FakeDevices devices;
    c.set_up(devices);
    auto played = play_tones(TONE_START, devices);
    ASSERT_FALSE(played) << c.name;
    EXPECT_EQ(played.error(), c.want) << c.name;
  }
}

TEST(TonePlayer, LogsAFailureAndItsEndWaitsForTheTone) {
  log::Capture logs;
  FakeDevices devices;
  devices.speakers.reset();
  {
    // The inner scope ends the player before the log is read. Its destructor waits for the tone,
    // so the failure is already logged and no polling is needed.
    TonePlayer player(devices);
    player.play(TONE_ERROR);
  }
  EXPECT_TRUE(logs.contains("beep failed: no output device"));
}

}  // namespace
}  // namespace vesko::audio
