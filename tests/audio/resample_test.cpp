#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vesko::audio {
namespace {

std::vector<float> sine(double hz, std::uint32_t rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return out;
}

// Power of one frequency (the Goertzel filter), normalised by length.
double power_at(std::span<const float> x, double hz, double rate) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double(x.size()) * x.size());
}

TEST(StreamResampler, SixteenKilohertzPassesThrough) {
  auto r = new_resampler(16000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->pass_through());
  const std::vector<float> block{0.1f, -0.2f, 0.3f};
  auto out = resample_feed(*r, block);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, block);
  auto empty = resample_feed(*r, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto tail = resample_flush(*r);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(tail->empty());
}

TEST(StreamResampler, RefusesARateOfZero) {
  auto r = new_resampler(0);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(resample_clip(std::vector<float>(10), 0));
}

TEST(StreamResampler, ConvertsOnlyWholeChunksAndKeepsTheTone) {
  auto r = new_resampler(48000);
  ASSERT_TRUE(r);
  const std::vector<float> input = sine(440, 48000, 48000);
  std::vector<float> out;
  std::size_t fed = 0;
  bool first_was_empty = false;
  for (std::size_t i = 0; i < input.size(); i += 480) {
    auto got = resample_feed(*r, std::span(input).subspan(i, 480));
    ASSERT_TRUE(got);
    fed += 480;
    if (i == 0) first_was_empty = got->empty();
    EXPECT_LT(r->pending(), kResampleChunk);
    EXPECT_EQ(r->pending(), fed % kResampleChunk);
    out.insert(out.end(), got->begin(), got->end());
  }
  EXPECT_TRUE(first_was_empty);
  const double consumed = double(fed - r->pending());
  // A third of what was consumed, less the converter's delay (some 35 ms).
  EXPECT_LE(double(out.size()), consumed / 3);
  EXPECT_GT(double(out.size()), consumed / 3 - 800);
  auto tail = resample_flush(*r);
  ASSERT_TRUE(tail);
  out.insert(out.end(), tail->begin(), tail->end());
  EXPECT_GT(out.size(), 15000u);
  EXPECT_LT(out.size(), 16000u + 1400);

  const std::span<const float> middle(out.data() + 4000, 8000);
  const double at_tone = power_at(middle, 440, 16000);
  for (double other : {220.0, 660.0, 1000.0, 3000.0}) {
    EXPECT_GT(at_tone, 1000 * power_at(middle, other, 16000)) << other;
  }
  EXPECT_NEAR(std::sqrt(4 * at_tone), 0.5, 0.02);  // the amplitude survives
}

TEST(StreamResampler, FlushCompletesThePendingChunk) {
  struct Case {
    std::size_t fed;         // samples fed before the flush
    std::size_t flush_runs;  // chunks the flush converts
  };
  for (const Case c : {Case{kResampleChunk, 2}, Case{100, 1}, Case{kResampleChunk + 100, 1}}) {
    auto r = new_resampler(48000);
    ASSERT_TRUE(r);
    ASSERT_TRUE(resample_feed(*r, std::vector<float>(c.fed, 0.25f)));
    auto tail = resample_flush(*r);
    ASSERT_TRUE(tail);
    // What stays behind is the zeros beyond the last whole chunk.
    const std::size_t zeros = 2 * (kResampleChunk - c.fed % kResampleChunk);
    const std::size_t total = c.fed % kResampleChunk + zeros;
    EXPECT_EQ(total / kResampleChunk, c.flush_runs) << c.fed;
    EXPECT_EQ(r->pending(), total % kResampleChunk) << c.fed;
  }
}

TEST(ResampleClip, GivesExactlyTheExpectedLengthWithoutDelay) {
  for (std::uint32_t rate : {44100u, 48000u, 8000u, 16000u}) {
    const std::vector<float> input = sine(500, rate, rate * 3 / 2 + 7);
    auto out = resample_clip(input, rate);
    ASSERT_TRUE(out) << rate;
    EXPECT_EQ(out->size(), input.size() * 16000 / rate) << rate;
    // No delay: the sine starts at zero and rises, as the input does.
    const auto want = sine(500, 16000, out->size());
    for (std::size_t i = 200; i < out->size() - 200; i += 97) {
      ASSERT_NEAR((*out)[i], want[i], 0.02) << rate << " at " << i;
    }
  }
}

}  // namespace
}  // namespace vesko::audio
