/*
 * Converts interleaved device samples to mono floats and back. On the way in, an as_float overload
 * scales each sample and mix_down folds each frame into one value; byte buffers are copied into
 * typed vectors first and then take the same path. On the way out, write_frames repeats each
 * source value over the channels of a frame, encoding it for the device format. Nothing here keeps
 * state, so a caller that fills several buffers from one source passes the returned index back in
 * as next.
 */
#include "audio/samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesko::audio {

namespace {

// Dividing by 2^15 takes -32768 to exactly -1 and 32767 to just under 1.
float as_float(std::int16_t x) {
  return static_cast<float>(x) / 32768.0f;
}
// A float holds 24 significant bits, so large values round: 2147483647 becomes 2147483648 and
// gives exactly 1.
float as_float(std::int32_t x) {
  return static_cast<float>(x) / 2147483648.0f;
}
// Unsigned silence lies at 32768: 0 gives -1, 32768 gives 0 and 65535 just under 1.
float as_float(std::uint16_t x) {
  return (static_cast<float>(x) - 32768.0f) / 32768.0f;
}
float as_float(float x) {
  return x;
}

template <class T>
std::vector<float> mix_down(std::span<const T> samples, unsigned channels, float divisor) {
  // With a step of 0 the loop would never advance, and the reserve would divide by zero.
  if (channels == 0) channels = 1;
  std::vector<float> out;
  out.reserve((samples.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < samples.size(); i += channels) {
    const std::size_t end = std::min(samples.size(), i + channels);
    float sum = 0.0f;
    for (std::size_t j = i; j < end; ++j) sum += as_float(samples[j]);
    // A 16-bit stereo frame of 16384 and 8192 with divisor 2 gives (0.5 + 0.25) / 2 = 0.375. The
    // clamp matters when the divisor is below the channel count: six channels at 0.5 with divisor
    // 2 come to 1.5 and are cut to 1.
    out.push_back(std::clamp(sum / divisor, -1.0f, 1.0f));
  }
  return out;
}

template <class T>
std::vector<float> mix_down_bytes(std::span<const std::byte> bytes, unsigned channels,
                                  float divisor) {
  // Device buffers carry no alignment promise, so the samples are copied out first.
  std::vector<T> samples(bytes.size() / sizeof(T));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
  return mix_down<T>(samples, channels, divisor);
}

template <class T>
void put(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::S16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::S32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::Other:
      break;
  }
  return 0;
}

std::vector<float> mono_from_frames(std::span<const std::int16_t> samples, unsigned channels,
                                    float divisor) {
  return mix_down(samples, channels, divisor);
}
std::vector<float> mono_from_frames(std::span<const std::int32_t> samples, unsigned channels,
                                    float divisor) {
  return mix_down(samples, channels, divisor);
}
std::vector<float> mono_from_frames(std::span<const std::uint16_t> samples, unsigned channels,
                                    float divisor) {
  return mix_down(samples, channels, divisor);
}
std::vector<float> mono_from_frames(std::span<const float> samples, unsigned channels,
                                    float divisor) {
  return mix_down(samples, channels, divisor);
}

std::vector<float> mono_from_bytes(std::span<const std::byte> bytes, SampleFormat format,
                                   unsigned channels, float divisor) {
  switch (format) {
    case SampleFormat::S16:
      return mix_down_bytes<std::int16_t>(bytes, channels, divisor);
    case SampleFormat::S32:
      return mix_down_bytes<std::int32_t>(bytes, channels, divisor);
    case SampleFormat::U16:
      return mix_down_bytes<std::uint16_t>(bytes, channels, divisor);
    case SampleFormat::F32:
      return mix_down_bytes<float>(bytes, channels, divisor);
    case SampleFormat::Other:
      break;
  }
  return {};
}

float mono_divisor(const std::string& label, unsigned channels) {
  if (channels == 0) channels = 1;
  if (label == "computer audio") return static_cast<float>(std::min(channels, 2u));
  return static_cast<float>(channels);
}

std::int16_t to_s16(float x) {
  // NaN passes through std::clamp unchanged, and casting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  // 1.0 scales to 32768, one more than fits, so the upper bound is 32767. The cast drops the
  // fraction towards zero.
  return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f));
}

std::int32_t to_s32(float x) {
  if (std::isnan(x)) return 0;
  // Worked in double because float can't hold 2147483647: the upper bound would round up to
  // 2147483648 and overflow the cast.
  const double y = static_cast<double>(x) * 2147483648.0;
  return static_cast<std::int32_t>(std::clamp(y, -2147483648.0, 2147483647.0));
}

std::uint16_t to_u16(float x) {
  // The sum is done in int, so -32768..32767 shifts to 0..65535 without overflow.
  return static_cast<std::uint16_t>(to_s16(x) + 32768);
}

std::size_t write_frames(std::span<std::byte> out, SampleFormat format, unsigned channels,
                         std::span<const float> source, std::size_t next) {
  const std::size_t width = sample_bytes(format);
  if (width == 0) return next;
  if (channels == 0) channels = 1;
  const std::size_t count = out.size() / width;
  for (std::size_t i = 0; i < count; i += channels) {
    const float x = next < source.size() ? source[next] : 0.0f;
    // The index also counts frames of silence, so it can pass source.size(): with 3 values left
    // and 5 frames to fill, it comes back 5 higher.
    ++next;
    const std::size_t end = std::min(count, i + channels);
    for (std::size_t j = i; j < end; ++j) {
      std::byte* at = out.data() + j * width;
      switch (format) {
        case SampleFormat::S16:
          put(at, to_s16(x));
          break;
        case SampleFormat::S32:
          put(at, to_s32(x));
          break;
        case SampleFormat::U16:
          put(at, to_u16(x));
          break;
        case SampleFormat::F32:
          put(at, x);
          break;
        case SampleFormat::Other:
          break;
      }
    }
  }
  return next;
}

}  // namespace vesko::audio
