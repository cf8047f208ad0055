// A dictation's clip in the form it is sent and kept: a WAV file of PCM, one channel, 16,000 Hz,
// 16-bit. The recorder converts every block as it arrives, so when the dictation ends only the
// converter's last few milliseconds and the 44-byte header are left to do while the user waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "base/result.h"

namespace vesko::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// Appends the samples as 16-bit little-endian PCM: each clamped to [-1, 1], multiplied by
// 32,768, clamped to the 16-bit range and truncated toward zero; not a number is silence.
void append_pcm16(std::vector<std::uint8_t>& out, std::span<const float> samples);

class WavClipWriter {
 public:
  // Room for `reserve_seconds` of the clip is taken now, before anyone waits on it; a longer
  // clip still grows. A rate the converter refuses is reported by finish, with its text.
  WavClipWriter(std::uint32_t source_rate, double reserve_seconds);

  // One block of mono samples at the source rate. A converter that fails is dropped: later
  // blocks are only counted, and finish reports the failure.
  void append(std::span<const float> block);

  std::uint32_t source_rate() const { return rate_; }
  // The frames appended so far, at the source rate.
  std::uint64_t frames() const { return frames_; }
  // The largest absolute sample appended so far.
  float peak() const { return peak_; }

  // The whole WAV file, of ceil(frames × 16,000 / source rate) samples. Once: the writer is
  // spent afterwards.
  Result<std::vector<std::uint8_t>> finish();

 private:
  std::uint32_t rate_;
  std::optional<StreamResampler> resampler_;  // none once it has failed
  std::vector<std::uint8_t> file_;  // the header's room, then the samples converted so far
  std::uint64_t frames_ = 0;
  float peak_ = 0.0f;
  std::optional<std::string> failure_;
};

}  // namespace vesko::audio
