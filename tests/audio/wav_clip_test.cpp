/*
 * Checks the WAV clip that is built while audio arrives: blocks go in through append, and finish
 * returns the whole file or an error. The file is compared with resample_clip run over the same
 * input at once, so any seam between blocks would show as a difference. The 16-bit conversion and
 * the counters are tested on their own.
 */
#include "audio/wav_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "common/tone.h"
#include "wav_pcm.h"

namespace vesko::audio {
namespace {

// Reads four bytes, lowest first. The top byte is widened before the shift because a value of 0x80
// or more would otherwise reach the sign bit of an int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// A clip written block by block, as the microphone delivers it, is the clip converted whole:
// the same length, ceil(frames × 16,000 / rate), the same samples, and a header that says so.
TEST(WavClipWriter, BlocksMakeTheSameFileAsTheWholeClip) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames, block;
  };
  const Case cases[] = {
      {48000, 48000 * 2 + 7, 480}, {44100, 44100 * 2 + 1, 441}, {44100, 30, 441},
      {16000, 16000 + 3, 160},     {96000, 96000, 1024},        {48000, 0, 480},
  };
  for (const Case& c : cases) {
    const std::vector<float> tone = testing_support::sine(440, c.rate, c.frames, 0.7);
    WavClipWriter writer(c.rate, 1.0);
    for (std::size_t at = 0; at < tone.size(); at += c.block)
      writer.append(std::span(tone).subspan(at, std::min(c.block, tone.size() - at)));
    EXPECT_EQ(writer.frames(), c.frames);
    auto wav = writer.finish();
    ASSERT_TRUE(wav) << c.rate << ": " << wav.error();

    // Integer division rounded up: 30 frames at 44,100 Hz come to 10.88 samples, so 11. No frames
    // give 0, a file that is only its header.
    const std::size_t want = (c.frames * 16000 + c.rate - 1) / c.rate;
    ASSERT_EQ(wav->size(), 44 + 2 * want) << c.rate << " Hz, " << c.frames;
    EXPECT_EQ(u32_at(*wav, 4), 36 + 2 * want);
    EXPECT_EQ(u32_at(*wav, 24), 16000u);
    EXPECT_EQ(u32_at(*wav, 40), 2 * want);

    auto whole = resample_clip(tone, c.rate);
    ASSERT_TRUE(whole);
    const std::vector<float> pcm = testing::wav_pcm(*wav);
    // resample_clip rounds its length down where the writer rounds up, so the file may hold one
    // sample more: 96,007 frames at 48 kHz make 32,002 against 32,003.
    ASSERT_GE(pcm.size(), whole->size());
    for (std::size_t i = 0; i < whole->size(); ++i)
      ASSERT_NEAR(pcm[i], (*whole)[i], 2.0 / 32768) << c.rate << " Hz at " << i;
  }
}

TEST(WavClipWriter, EverySampleIsClampedAndTruncated) {
  const std::vector<float> values = {
      1.5f,   1.0f,     -1.0f,     -7.0f, 0.5f,
      -0.25f, 0.99999f, -0.99999f, 0.0f,  std::numeric_limits<float>::quiet_NaN()};
  // Fractions are cut toward zero: -0.99999 scales to about -32767.67 and is stored as -32767,
  // where rounding down would give -32768. NaN is stored as 0.
  const std::vector<std::int16_t> want = {32767, 32767, -32768, -32768, 16384,
                                          -8192, 32767, -32767, 0,      0};
  std::vector<std::uint8_t> out{0xaa};
  append_pcm16(out, values);
  ASSERT_EQ(out.size(), 1 + 2 * values.size());
  EXPECT_EQ(out[0], 0xaa) << "what was there stays";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto v = static_cast<std::int16_t>(out[1 + 2 * i] | (out[2 + 2 * i] << 8));
    EXPECT_EQ(v, want[i]) << values[i];
  }
}

// The largest absolute sample and the frames are counted even when no file can come of them.
TEST(WavClipWriter, CountsWhatItWasGivenAndReportsARefusedRate) {
  WavClipWriter writer(0, 1.0);
  // A rate of 0 doesn't stop append from counting; the error comes only from finish.
  writer.append(std::vector<float>{0.1f, -0.6f, 0.3f});
  EXPECT_EQ(writer.frames(), 3u);
  EXPECT_FLOAT_EQ(writer.peak(), 0.6f);
  auto wav = writer.finish();
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error(), "the source sample rate is 0 Hz");
}

}  // namespace
}  // namespace vesko::audio
