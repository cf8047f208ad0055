#include "audio/wav_clip.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vesko::audio {

namespace {

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xff);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 44 bytes in front of `data_bytes` of samples.
void write_header(std::uint8_t* at, std::uint32_t data_bytes) {
  std::memcpy(at, "RIFF", 4);
  put_u32(at + 4, 36 + data_bytes);
  std::memcpy(at + 8, "WAVEfmt ", 8);
  put_u32(at + 16, 16);
  put_u16(at + 20, 1);  // PCM
  put_u16(at + 22, 1);  // one channel
  put_u32(at + 24, kTargetRate);
  put_u32(at + 28, kTargetRate * 2);  // bytes per second
  put_u16(at + 32, 2);                // bytes per frame
  put_u16(at + 34, 16);
  std::memcpy(at + 36, "data", 4);
  put_u32(at + 40, data_bytes);
}

std::int16_t to_pcm16(float x) {
  // Scaling by 2^15 is exact in float, so this is the clamp-scale-clamp-truncate rule as it
  // stands; written branch-free so the loop vectorises.
  const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::min(clamped * 32768.0f, 32767.0f));
}

}  // namespace

void append_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples) {
  const std::size_t at = out.size();
  out.resize(at + 2 * samples.size());
  std::uint8_t* p = out.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::int16_t v = to_pcm16(samples[i]);
      std::memcpy(p + 2 * i, &v, 2);
    }
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i)
      put_u16(p + 2 * i, static_cast<std::uint16_t>(to_pcm16(samples[i])));
  }
}

WavClipWriter::WavClipWriter(std::uint32_t source_rate, double reserve_seconds)
    : rate_(source_rate) {
  auto made = new_resampler(source_rate);
  if (!made) {
    failure_ = std::move(made).error();
    return;
  }
  resampler_.emplace(std::move(made).value());
  const auto room = static_cast<std::size_t>(std::max(reserve_seconds, 0.0) * kTargetRate) * 2;
  file_.reserve(kWavHeaderBytes + room);
  file_.resize(kWavHeaderBytes);
}

void WavClipWriter::append(std::span<const float> block) {
  frames_ += block.size();
  for (float x : block) peak_ = std::max(peak_, std::fabs(x));
  if (!resampler_) return;
  auto converted = resample_feed(*resampler_, block);
  if (!converted) {
    failure_ = std::move(converted).error();
    resampler_.reset();
    return;
  }
  append_pcm16(file_, *converted);
}

Result<std::vector<std::uint8_t>> WavClipWriter::finish() {
  if (!resampler_) return err(failure_.value_or("the clip was already finished"));
  auto tail = resample_flush(*resampler_);
  resampler_.reset();
  if (!tail) return err(std::move(tail).error());
  append_pcm16(file_, *tail);
  // The converter gives whole chunks, padded at the end; a last part sample still gets its own
  // value, so the clip is ceil(frames × 16,000 / rate) samples long.
  const std::uint32_t rate = source_rate();
  const auto wanted = static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(frames_) * kTargetRate + rate - 1) / rate);
  const std::uint64_t data_bytes = 2 * wanted;
  if (data_bytes > 0xffffffffull - 36) return err("the recording is too long for a WAV file");
  file_.resize(kWavHeaderBytes + data_bytes, 0);
  write_header(file_.data(), static_cast<std::uint32_t>(data_bytes));
  return std::move(file_);
}

}  // namespace vesko::audio
