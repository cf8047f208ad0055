/*
 * Checks the arithmetic between device buffers and mono floats: interleaved frames of several
 * formats are averaged on the way in, and floats become device values on the way out. Integer
 * formats map half their range to 1.0, which is why the tables can list results right at the
 * limits. Writing is also checked for what fills the buffer once the source runs out.
 */
#include "audio/samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vesko::audio {
namespace {

// A frame's sum is divided by the divisor passed in, then clamped: (1.0 + 1.5) / 2 = 1.25 becomes
// 1. The divisor doesn't follow the samples found, so a last frame holding only 0.5 gives 0.25,
// and six channels of 0.1 over 2 give 0.3.
TEST(MonoFromFrames, ConvertsEachFormatAndAveragesChannels) {
  struct Case {
    const char* name;
    std::vector<float> got;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"s16 full-scale positive pair is just under 1",
       mono_from_frames(std::vector<std::int16_t>{32767, 32767}, 2, 2.0f),
       {32767.0f / 32768.0f}},
      {"s16 stereo average",
       mono_from_frames(std::vector<std::int16_t>{16384, 0, -16384, -16384}, 2, 2.0f),
       {0.25f, -0.5f}},
      {"s32 scale",
       mono_from_frames(std::vector<std::int32_t>{-2147483647 - 1, 1073741824}, 1, 1.0f),
       {-1.0f, 0.5f}},
      {"u16 midpoint is zero and 0 is -1",
       mono_from_frames(std::vector<std::uint16_t>{32768, 0, 49152}, 1, 1.0f),
       {0.0f, -1.0f, 0.5f}},
      {"f32 sum past 1 clamps", mono_from_frames(std::vector<float>{1.0f, 1.5f}, 2, 2.0f), {1.0f}},
      {"f32 sum below -1 clamps",
       mono_from_frames(std::vector<float>{-1.0f, -1.5f}, 2, 2.0f),
       {-1.0f}},
      {"partial last frame keeps the divisor",
       mono_from_frames(std::vector<float>{0, 0, 0, 0, 0, 0, 0.5f}, 2, 2.0f),
       {0, 0, 0, 0.25f}},
      {"computer audio of six channels counts as two",
       mono_from_frames(std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 6,
                        mono_divisor("computer audio", 6)),
       {0.3f}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(c.got[i], c.want[i]) << c.name;
  }
}

TEST(MonoFromFrames, StereoMicrophoneBufferGivesOneSamplePerFrame) {
  std::vector<std::int16_t> frames(960 * 2);
  for (std::size_t i = 0; i < frames.size(); i += 2) {
    frames[i] = 1000;
    frames[i + 1] = 3000;
  }
  std::vector<std::byte> bytes(frames.size() * 2);
  std::memcpy(bytes.data(), frames.data(), bytes.size());
  // Device buffers need not be aligned: read from an odd address.
  std::vector<std::byte> shifted(bytes.size() + 1);
  std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
  const auto mono = mono_from_bytes(std::span(shifted).subspan(1), SampleFormat::S16, 2,
                                    mono_divisor("microphone", 2));
  ASSERT_EQ(mono.size(), 960u);
  for (float x : mono) ASSERT_FLOAT_EQ(x, 2000.0f / 32768.0f);
  // An unsupported format gives no samples at all rather than misread ones.
  EXPECT_TRUE(mono_from_bytes(bytes, SampleFormat::Other, 2, 2.0f).empty());
}

TEST(DeviceValues, FloatBecomesEachOutputFormat) {
  struct Case {
    float x;
    std::int16_t s16;
    std::int32_t s32;
    std::uint16_t u16;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Scaling 1.0 lands one past the largest integer, so it is clamped. For -0.00002 the 32-bit
  // product is about -42949.67, cut to -42949. Its u16 value is 32768 because the fraction is
  // dropped before the offset is added; adding first would give 32767.34 and so 32767. NaN becomes
  // silence.
  const Case cases[] = {
      {0.0f, 0, 0, 32768},
      {1.0f, 32767, 2147483647, 65535},
      {-1.0f, -32768, -2147483647 - 1, 0},
      {2.0f, 32767, 2147483647, 65535},
      {0.5f, 16384, 1073741824, 49152},
      {-0.00002f, 0, -42949, 32768},  // toward zero, not down
      {nan, 0, 0, 32768},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_s16(c.x), c.s16) << c.x;
    EXPECT_EQ(to_s32(c.x), c.s32) << c.x;
    EXPECT_EQ(to_u16(c.x), c.u16) << c.x;
  }
}

TEST(WriteFrames, EveryChannelGetsTheValueAndSilenceFollows) {
  const std::vector<float> source{0.5f, -0.5f};
  std::vector<std::byte> out(5 * 2 * 2 + 2);  // five stereo u16 frames and half a frame
  // The position moves on for every frame, silence and the half frame included: five whole frames
  // and a half make 6, though the source holds only two samples.
  const std::size_t next = write_frames(out, SampleFormat::U16, 2, source, 0);
  EXPECT_EQ(next, 6u);
  std::vector<std::uint16_t> values(out.size() / 2);
  std::memcpy(values.data(), out.data(), out.size());
  const std::vector<std::uint16_t> want{49152, 49152, 16384, 16384, 32768, 32768,
                                        32768, 32768, 32768, 32768, 32768};
  EXPECT_EQ(values, want);

  std::vector<std::byte> floats(4 * 3);
  // Starting at 1 skips the first sample, and three mono frames lead to 4.
  EXPECT_EQ(write_frames(floats, SampleFormat::F32, 1, source, 1), 4u);
  float f[3];
  std::memcpy(f, floats.data(), sizeof f);
  EXPECT_EQ(f[0], -0.5f);
  EXPECT_EQ(f[1], 0.0f);
}

}  // namespace
}  // namespace vesko::audio
