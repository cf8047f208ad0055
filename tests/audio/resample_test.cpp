#include "audio/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/tone.h"

namespace vesko::audio {
namespace {

using testing_support::sine;

// Power of one frequency, normalised by length.
double power_at(std::span<const float> x, double hz, double rate) {
  return testing_support::power_at(x, hz, rate) / (double(x.size()) * x.size());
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

// Feeds `input` in blocks of `block` and flushes; everything that came out, in order.
std::vector<float> stream_through(std::span<const float> input, std::uint32_t rate,
                                  std::size_t block) {
  auto r = new_resampler(rate);
  EXPECT_TRUE(r);
  std::vector<float> out;
  for (std::size_t i = 0; i < input.size(); i += block) {
    auto got = resample_feed(*r, input.subspan(i, std::min(block, input.size() - i)));
    EXPECT_TRUE(got);
    out.insert(out.end(), got->begin(), got->end());
  }
  auto tail = resample_flush(*r);
  EXPECT_TRUE(tail);
  out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

// The chunks a stream of `fed` samples runs through the converter: the flush's zeros complete
// the last part chunk, or add two whole chunks when there is none.
std::size_t chunks_run(std::size_t fed) {
  const std::size_t p = fed % kResampleChunk;
  return p > 0 ? fed / kResampleChunk + 1 : fed / kResampleChunk + 2;
}

std::size_t length_at_16k(std::size_t frames, std::uint32_t rate) {
  return static_cast<std::size_t>(std::llround(double(frames) * 16000 / rate));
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
  // A third of what was consumed, less what the filter still holds (some 25 ms).
  EXPECT_LE(double(out.size()), consumed / 3);
  EXPECT_GT(double(out.size()), consumed / 3 - 800);
  auto tail = resample_flush(*r);
  ASSERT_TRUE(tail);
  out.insert(out.end(), tail->begin(), tail->end());
  EXPECT_EQ(out.size(), length_at_16k(chunks_run(fed) * kResampleChunk, 48000));

  const std::span<const float> middle(out.data() + 4000, 8000);
  const double at_tone = power_at(middle, 440, 16000);
  for (double other : {220.0, 660.0, 1000.0, 3000.0}) {
    EXPECT_GT(at_tone, 1000 * power_at(middle, other, 16000)) << other;
  }
  EXPECT_NEAR(std::sqrt(4 * at_tone), 0.5, 0.02);  // the amplitude survives
}

// However the stream ends, the flush gives everything the converted chunks call for: the
// filter's tail is drained, not left behind.
TEST(StreamResampler, FlushCompletesAndDrainsTheLastChunk) {
  struct Case {
    std::size_t fed;         // samples fed before the flush
    std::size_t flush_runs;  // chunks the flush converts
  };
  const Case cases[] = {
      {0, 2}, {kResampleChunk, 2}, {100, 1}, {1000, 1}, {kResampleChunk + 100, 1}, {48100, 1},
  };
  for (std::uint32_t rate : {48000u, 44100u, 96000u, 22050u, 8000u}) {
    for (const Case c : cases) {
      auto r = new_resampler(rate);
      ASSERT_TRUE(r);
      auto before = resample_feed(*r, std::vector<float>(c.fed, 0.25f));
      ASSERT_TRUE(before);
      auto tail = resample_flush(*r);
      ASSERT_TRUE(tail);
      const std::size_t runs = chunks_run(c.fed);
      EXPECT_EQ(runs - c.fed / kResampleChunk, c.flush_runs) << c.fed;
      EXPECT_EQ(before->size() + tail->size(), length_at_16k(runs * kResampleChunk, rate))
          << rate << " Hz, " << c.fed << " fed";
      EXPECT_EQ(r->pending(), 0u);
    }
  }
}

// The end of a stream survives the flush: a tone cut off just before a chunk boundary, where
// the padding alone pushes out least, comes out whole and in place, sample for sample the same
// as the whole clip converted at once.
TEST(StreamResampler, TheLastMillisecondsSurviveTheFlush) {
  for (std::uint32_t rate : {48000u, 44100u, 96000u}) {
    const std::size_t n = 23 * kResampleChunk + 1000;
    const std::vector<float> tone = sine(1000, rate, n);
    const std::vector<float> out = stream_through(tone, rate, rate / 100);
    const std::size_t real = n * 16000 / rate;
    ASSERT_GE(out.size(), real) << rate;

    const std::vector<float> want = sine(1000, 16000, real);
    for (std::size_t i = 100; i + 16 < real; ++i) {
      ASSERT_NEAR(out[i], want[i], 0.01) << rate << " Hz at " << i << " of " << real;
    }
    const std::span<const float> last(out.data() + real - 176, 160);
    EXPECT_NEAR(std::sqrt(4 * power_at(last, 1000, 16000)), 0.5, 0.02) << rate;
    // What follows is the padding: silence once the filter has rung out.
    for (std::size_t i = real + 32; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], 0.0f, 1e-3) << rate << " Hz at " << i;
    }

    auto clip = resample_clip(tone, rate);
    ASSERT_TRUE(clip);
    for (std::size_t i = 0; i < clip->size(); ++i) {
      ASSERT_NEAR(out[i], (*clip)[i], 1e-5) << rate << " Hz at " << i;
    }
  }
}

TEST(ResampleClip, GivesExactlyTheExpectedLengthWithoutDelay) {
  struct Case {
    std::uint32_t rate;
    std::size_t in, out;
  };
  const Case cases[] = {
      {48000, 96000, 32000}, {44100, 66157, 24002}, {8000, 12007, 24014},
      {16000, 24007, 24007}, {22050, 10, 7},        {48000, 2, 0},
  };
  for (const Case c : cases) {
    const std::vector<float> input = sine(500, c.rate, c.in);
    auto out = resample_clip(input, c.rate);
    ASSERT_TRUE(out) << c.rate;
    EXPECT_EQ(out->size(), c.out) << c.rate;
    if (c.out < 400) continue;
    // No delay: the sine starts at zero and rises, as the input does.
    const auto want = sine(500, 16000, out->size());
    for (std::size_t i = 200; i < out->size() - 200; i += 97) {
      ASSERT_NEAR((*out)[i], want[i], 0.02) << c.rate << " at " << i;
    }
  }
}

}  // namespace
}  // namespace vesko::audio
