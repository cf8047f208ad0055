#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "base/log.h"

namespace vesko::audio {
namespace {

// At 16 kHz the converter passes samples through, so placement is exact.
constexpr std::uint32_t kRate = 16000;

std::vector<float> block(std::size_t n, float value = 0.25f) {
  return std::vector<float>(n, value);
}

std::size_t total(const std::vector<PositionedBlock>& placed) {
  std::size_t n = 0;
  for (const auto& p : placed) n += p.samples.size();
  return n;
}

TEST(AlignSourceBlock, SteadyBlocksFollowEachOther) {
  SourceInputState s;
  for (int i = 0; i < 5; ++i) {
    const double start = 0.1 * i;
    auto placed = align_source_block(s, block(1600), kRate, start, start + 0.1 + 0.004);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position, 1600 * i);
    EXPECT_EQ(placed[0].samples.size(), 1600u);
    EXPECT_EQ(placed[0].samples[0], 8192);  // 0.25 of full scale
  }
}

TEST(AlignSourceBlock, SmallLateStartIsCorrectedAFewSamplesPerBlock) {
  // The second source starts 50 ms after the first: 30 ms beyond the 20 ms tolerance.
  SourceInputState s;
  std::int64_t next = 0;
  std::size_t extra = 0;
  for (int i = 0; i < 40; ++i) {
    const double start = 0.05 + 0.1 * i;
    auto placed = align_source_block(s, block(1600), kRate, start, start + 0.1);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position, next) << i;
    ASSERT_LE(placed[0].samples.size(), 1600u + 1600 / 64) << i;  // at most 1/64 of a block
    extra += placed[0].samples.size() - 1600;
    next += static_cast<std::int64_t>(placed[0].samples.size());
  }
  EXPECT_EQ(extra, 480u);  // round(0.03 * 16000)
}

TEST(AlignSourceBlock, JumpsAndImplausibleStamps) {
  struct Case {
    const char* name;
    double stamp;    // of the second block; the first starts at 0
    double arrival;  // of the second block
    std::vector<std::pair<std::int64_t, std::size_t>> want;  // (position, length) of each
    bool warned;
  };
  const Case cases[] = {
      // 0.3 s late: 100 ms of silence at once, then the block where it belongs.
      {"gap", 0.4, 0.5, {{1600, 1600}, {6400, 1600}}, false},
      // 0.2 s early: the block goes back over what was placed.
      {"overlap", -0.1, 0.2, {{0, 1600}}, false},
      {"overlap from the start never goes below zero", -0.2, 0.2, {{0, 1600}}, false},
      // Stamped 7 s before it arrived: the arrival time decides, and the offset is kept.
      {"too early", -6.8, 0.2, {{1600, 1600}}, true},
      {"in the future", 2.0, 0.2, {{1600, 1600}}, true},
      {"no stamp", std::nan(""), 0.2, {{1600, 1600}}, false},
  };
  for (const Case& c : cases) {
    log::Capture logs;
    SourceInputState s;
    ASSERT_EQ(total(align_source_block(s, block(1600), kRate, 0.0, 0.1)), 1600u);
    auto placed = align_source_block(s, block(1600), kRate, c.stamp, c.arrival);
    ASSERT_EQ(placed.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].position, c.want[i].first) << c.name << " block " << i;
      EXPECT_EQ(placed[i].samples.size(), c.want[i].second) << c.name << " block " << i;
    }
    if (c.want.size() == 2) {
      EXPECT_EQ(placed[0].samples[800], 0) << "the gap is silence";
    }
    EXPECT_EQ(logs.contains("going by arrival time"), c.warned) << c.name;
  }
}

TEST(AlignSourceBlock, OffsetKeepsASkewedClockInPlace) {
  log::Capture logs;
  SourceInputState s;
  // A device whose stamps run 7 s behind: after the first correction the stamps line up.
  for (int i = 0; i < 4; ++i) {
    const double arrival = 0.1 * (i + 1);
    auto placed = align_source_block(s, block(1600), kRate, arrival - 0.1 - 7.0, arrival);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position, 1600 * i);
  }
  std::size_t warnings = 0;
  for (const auto& r : logs.records())
    warnings += r.message.find("stamped -7.0s off") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
}

MixerState state(bool mic, bool computer) {
  MixerState s;
  s.mic_active = mic;
  s.computer_active = computer;
  return s;
}

TEST(QueueSourceSamples, WaitsForActiveSourcesUntilOneRunsFarAhead) {
  {
    MixerState s = state(true, false);
    EXPECT_TRUE(queue_source_samples(s, kMicrophone, std::vector<std::int16_t>(1599, 0)).empty());
    auto blocks = queue_source_samples(s, kMicrophone, std::vector<std::int16_t>(1, 0));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].computer_level, 0.0f);
    EXPECT_EQ(blocks[0].samples.size(), kMixBlock);
  }
  {
    MixerState s = state(true, true);
    EXPECT_TRUE(queue_source_samples(s, kMicrophone, std::vector<std::int16_t>(7999, 0)).empty());
    // Half a second ahead: mix down to below 4,800 without the stalled computer audio.
    auto blocks = queue_source_samples(s, kMicrophone, std::vector<std::int16_t>(1, 0));
    EXPECT_EQ(blocks.size(), 3u);
    EXPECT_EQ(s.queues[kMicrophone].size(), 3200u);
    EXPECT_EQ(s.emitted, 4800u);
  }
  {
    MixerState s = state(true, true);
    EXPECT_TRUE(
        queue_source_samples(s, kComputerAudio, std::vector<std::int16_t>(1600, 5)).empty());
    EXPECT_EQ(queue_source_samples(s, kMicrophone, std::vector<std::int16_t>(3200, 0)).size(), 1u);
  }
}

TEST(MixBlock, SumSaturatesAndLevelsArePeaks) {
  MixerState s = state(false, false);
  s.queues[kMicrophone] = {32767, -32768, 20000, 0};
  s.queues[kComputerAudio] = {32767, -32768, -30000};
  MixedBlock b = mix_block(s);
  ASSERT_EQ(b.samples.size(), kMixBlock);
  EXPECT_EQ(b.samples[0], 32767);
  EXPECT_EQ(b.samples[1], -32768);
  EXPECT_EQ(b.samples[2], -10000);
  EXPECT_EQ(b.samples[4], 0);  // padding
  EXPECT_FLOAT_EQ(b.mic_level, 32768.0f / 32767.0f);
  EXPECT_FLOAT_EQ(b.computer_level, 32768.0f / 32767.0f);
  EXPECT_TRUE(s.queues[kMicrophone].empty());
}

// A block of constant magnitude `level` with alternating sign: its RMS is `level`.
std::vector<std::int16_t> square(std::int16_t level) {
  std::vector<std::int16_t> b(kMixBlock);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 2 ? -level : level;
  return b;
}

TEST(MicrophoneGain, SpeechRaisesTheGainByTwelvePercentWithARamp) {
  MixerState s = state(true, false);
  s.floor = 20.0f;
  s.queues[kMicrophone] = square(100);
  MixedBlock b = mix_block(s);
  EXPECT_FLOAT_EQ(s.gain, 1.12f);
  EXPECT_EQ(b.samples[0], 100);
  EXPECT_EQ(b.samples[800], 106);  // halfway up the ramp
  EXPECT_EQ(b.samples[1599], -112);
}

TEST(MicrophoneGain, NeverLiftsTheNoiseFloorAbove330) {
  MixerState s = state(true, false);
  s.floor = 20.0f;
  for (int i = 0; i < 27; ++i) {
    s.queues[kMicrophone] = square(100);
    mix_block(s);
    ASSERT_LE(s.gain, std::max(330.0f / s.floor, 1.0f) * 1.0001f) << i;
  }
  EXPECT_GT(s.gain, 10.0f);
  // The 28th steady block well above the floor: that steady sound is the new floor (a fan),
  // and the gain comes down to keep it at 330.
  s.queues[kMicrophone] = square(100);
  mix_block(s);
  EXPECT_FLOAT_EQ(s.floor, 100.0f);
  EXPECT_FLOAT_EQ(s.gain, 3.3f);
  EXPECT_EQ(s.history.size(), 28u);
}

TEST(MicrophoneGain, FloorFollowsQuietLevelsDownAtOnceAndUpSlowly) {
  struct Step {
    std::int16_t level;
    float floor_after;
  };
  MixerState s = state(true, false);
  // The floor is the 15th percentile of the history: it takes eight blocks before that is
  // louder than the quietest one, and then it climbs 0.58 % a block.
  const Step steps[] = {{50, 50.0f},      {10, 10.0f},   {200, 10.0f}, {200, 10.0f},
                        {200, 10.0f},     {200, 10.0f},  {200, 10.0f}, {200, 10.058f},
                        {200, 10.11634f}, {0, 10.11634f}};
  for (const Step& step : steps) {
    s.queues[kMicrophone] = square(step.level);
    mix_block(s);
    EXPECT_NEAR(s.floor, step.floor_after, 1e-3) << step.level;
  }
  EXPECT_EQ(s.history.size(), 9u) << "digital silence is not counted";
}

TEST(MicrophoneGain, SoftLimiterBendsPeaksBelowFullScale) {
  MixerState s = state(true, false);
  s.queues[kMicrophone] = square(30000);
  MixedBlock b = mix_block(s);
  const float bent = 24576.0f + 8191.0f * std::tanh((30000.0f - 24576.0f) / 8191.0f);
  EXPECT_EQ(b.samples[0], static_cast<std::int16_t>(std::round(bent)));
  EXPECT_EQ(b.samples[1], -static_cast<std::int16_t>(std::round(bent)));
  EXPECT_LT(b.samples[0], 30000);
}

std::vector<MixedBlock> run_mixer(MixerState s, std::vector<MixerMessage> messages) {
  auto [tx, rx] = make_channel<MixerMessage>();
  auto [btx, brx] = make_channel<MixedBlock>();
  for (auto& m : messages) tx.send(std::move(m));
  { auto closing = std::move(tx); }
  mixer_loop(std::move(rx), std::move(s), std::move(btx));
  std::vector<MixedBlock> out;
  while (auto b = brx.recv()) out.push_back(std::move(*b));
  return out;
}

TEST(MixerLoop, LateAndEarlyMessagesAreFittedToTheQueue) {
  auto ones = [](std::size_t n, std::int16_t v) { return std::vector<std::int16_t>(n, v); };
  std::vector<MixerMessage> messages;
  messages.push_back({0, kComputerAudio, ones(1000, 1)});
  messages.push_back({800, kComputerAudio, ones(400, 2)});   // 200 behind: loses 200
  messages.push_back({1100, kComputerAudio, ones(500, 3)});  // 100 behind: kept whole
  messages.push_back({2000, kComputerAudio, ones(100, 4)});  // 300 ahead: padded
  auto blocks = run_mixer(state(false, true), std::move(messages));
  ASSERT_EQ(blocks.size(), 2u) << "the drain sends the zero-padded rest";
  std::vector<std::int16_t> all = blocks[0].samples;
  all.insert(all.end(), blocks[1].samples.begin(), blocks[1].samples.end());
  EXPECT_EQ(all[999], 1);
  EXPECT_EQ(all[1000], 2);
  EXPECT_EQ(all[1199], 2);
  EXPECT_EQ(all[1200], 3);
  EXPECT_EQ(all[1699], 3);
  EXPECT_EQ(all[1700], 0);
  EXPECT_EQ(all[1999], 0);
  EXPECT_EQ(all[2000], 4);
  EXPECT_EQ(all[2100], 0);
}

TEST(MixerLoop, EndsWhenTheSessionStopsListening) {
  auto [tx, rx] = make_channel<MixerMessage>();
  auto [btx, brx] = make_channel<MixedBlock>();
  { auto gone = std::move(brx); }
  tx.send({0, kComputerAudio, std::vector<std::int16_t>(3200, 1)});
  // Returns although the capture channel is still open.
  mixer_loop(std::move(rx), state(false, true), std::move(btx));
  SUCCEED();
}

}  // namespace
}  // namespace vesko::audio
