// Conversion of mono audio to the program's rate of 16,000 Hz: a streaming converter for
// audio that arrives in blocks (devices, decoded files) and a whole-clip conversion.
//
// Both run libsoxr with the same settings. The streaming converter feeds it only whole chunks
// of 1,024 input frames; resample_flush completes the last one with zeros and drains it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"

struct soxr;

namespace vesko::audio {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kResampleChunk = 1024;

// One per source stream. No lock: each owner uses its own from one thread at a time. After a
// failed feed or flush it must not be used again.
class StreamResampler {
 public:
  StreamResampler(StreamResampler&&) noexcept = default;
  StreamResampler& operator=(StreamResampler&&) noexcept = default;

  std::uint32_t source_rate() const { return rate_; }
  bool pass_through() const { return !converter_; }
  // Input frames the converter takes in its next run; always the whole chunk.
  std::size_t next_input_size() const { return kResampleChunk; }
  std::size_t pending() const { return pending_.size(); }

 private:
  friend Result<StreamResampler> new_resampler(std::uint32_t);
  friend Result<std::vector<float>> resample_feed(StreamResampler&, std::span<const float>);
  friend Result<std::vector<float>> resample_flush(StreamResampler&);
  struct Free {
    void operator()(soxr* s) const;
  };
  StreamResampler() = default;

  std::uint32_t rate_ = kTargetRate;
  std::vector<float> pending_;
  std::vector<float> scratch_;
  std::unique_ptr<soxr, Free> converter_;
};

// A rate of exactly 16,000 Hz gives a pass-through resampler and never fails; others fail with
// the converter's own text when it refuses the rate (0 Hz always is).
Result<StreamResampler> new_resampler(std::uint32_t source_rate);

// The 16,000 Hz samples that became available, possibly none.
Result<std::vector<float>> resample_feed(StreamResampler& resampler, std::span<const float> block);

// The last samples, once, after the last feed: the pending part chunk is completed with zeros
// (two chunks of zeros when nothing is pending) and the converter is drained, so that over the
// whole stream every converted chunk comes out in full: in total round(chunks × 1,024 × 16,000
// / source rate) samples, aligned with the input. Afterwards the resampler is as new.
Result<std::vector<float>> resample_flush(StreamResampler& resampler);

// A whole clip at once with the same settings, its delay trimmed: exactly
// size × 16,000 / source_rate samples.
Result<std::vector<float>> resample_clip(std::span<const float> samples, std::uint32_t source_rate);

}  // namespace vesko::audio
