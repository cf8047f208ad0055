#include "audio/resample.h"

#include <soxr.h>

#include <string>

namespace vesko::audio {

namespace {

// High quality, one thread: the converter runs on device callback threads and import workers,
// which must not fan out further.
soxr_quality_spec_t quality() {
  return soxr_quality_spec(SOXR_HQ, 0);
}
soxr_io_spec_t io_spec() {
  return soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
}
soxr_runtime_spec_t runtime_spec() {
  return soxr_runtime_spec(1);
}

std::string soxr_text(soxr_error_t e) {
  return e ? std::string(e) : std::string("unknown error");
}

}  // namespace

void StreamResampler::Free::operator()(soxr* s) const {
  soxr_delete(s);
}

Result<StreamResampler> new_resampler(std::uint32_t source_rate) {
  StreamResampler r;
  r.rate_ = source_rate;
  if (source_rate == kTargetRate) return r;
  if (source_rate == 0) return err("the source sample rate is 0 Hz");
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = io_spec();
  const soxr_quality_spec_t q = quality();
  const soxr_runtime_spec_t rt = runtime_spec();
  soxr_t s = soxr_create(source_rate, kTargetRate, 1, &error, &io, &q, &rt);
  if (!s || error) {
    if (s) soxr_delete(s);
    return err(soxr_text(error));
  }
  r.converter_.reset(s);
  // The most one chunk can give, with room for what the converter held back from the last one.
  const std::size_t most = (kResampleChunk * kTargetRate + source_rate - 1) / source_rate * 2 + 64;
  r.scratch_.assign(most, 0.0f);
  r.pending_.reserve(kResampleChunk * 2);
  return r;
}

namespace {

// Runs the converter on one whole chunk at `in`, appending what it gives to `out`. It may stop
// short when its output is full; it is called again for the rest, so the chunk is always
// consumed whole.
Status run_chunk(soxr* s, std::vector<float>& scratch, const float* in, std::size_t need,
                 std::vector<float>& out) {
  std::size_t left = need;
  while (left > 0) {
    std::size_t idone = 0, odone = 0;
    soxr_error_t e = soxr_process(s, in, left, &idone, scratch.data(), scratch.size(), &odone);
    if (e) return err(soxr_text(e));
    out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<long>(odone));
    in += idone;
    left -= idone;
    if (idone == 0 && odone == 0) return err("the converter took no input");
  }
  return {};
}

}  // namespace

Result<std::vector<float>> resample_feed(StreamResampler& r, std::span<const float> block) {
  if (!r.converter_) return std::vector<float>(block.begin(), block.end());
  const std::size_t need = r.next_input_size();
  std::vector<float> out;
  if (r.pending_.size() + block.size() < need) {
    r.pending_.insert(r.pending_.end(), block.begin(), block.end());
    return out;
  }
  const std::size_t chunks = (r.pending_.size() + block.size()) / need;
  out.reserve(chunks * (need * kTargetRate / r.rate_ + 2) + r.scratch_.size() / 2);
  // The pending part chunk is completed from the block; whole chunks of the block are then
  // converted where they lie, and only its last part chunk is kept.
  if (!r.pending_.empty()) {
    const std::size_t take = need - r.pending_.size();
    r.pending_.insert(r.pending_.end(), block.begin(), block.begin() + static_cast<long>(take));
    if (auto ran = run_chunk(r.converter_.get(), r.scratch_, r.pending_.data(), need, out); !ran) {
      return err(ran.error());
    }
    r.pending_.clear();
    block = block.subspan(take);
  }
  while (block.size() >= need) {
    if (auto ran = run_chunk(r.converter_.get(), r.scratch_, block.data(), need, out); !ran) {
      return err(ran.error());
    }
    block = block.subspan(need);
  }
  r.pending_.assign(block.begin(), block.end());
  return out;
}

Result<std::vector<float>> resample_flush(StreamResampler& r) {
  if (!r.converter_) return std::vector<float>{};
  const std::size_t need = r.next_input_size();
  const std::size_t p = r.pending_.size();
  const std::vector<float> zeros(2 * (need - p % need), 0.0f);
  auto out = resample_feed(r, zeros);
  if (!out) return out;
  // The filter still holds the output of its last few hundred input frames, more than the
  // zeros push out at high rates; the end of input lets it give all of it, so the whole
  // stream comes to exactly its length at 16 kHz and the last real samples are not lost.
  for (;;) {
    std::size_t odone = 0;
    soxr_error_t e = soxr_process(r.converter_.get(), nullptr, 0, nullptr, r.scratch_.data(),
                                  r.scratch_.size(), &odone);
    if (e) return err(soxr_text(e));
    if (odone == 0) break;
    out->insert(out->end(), r.scratch_.begin(), r.scratch_.begin() + static_cast<long>(odone));
  }
  // A converter that has seen the end of its input takes no more; cleared, a stray later feed
  // starts a new stream instead of failing.
  soxr_clear(r.converter_.get());
  r.pending_.clear();
  return out;
}

Result<std::vector<float>> resample_clip(std::span<const float> samples,
                                         std::uint32_t source_rate) {
  if (source_rate == kTargetRate) return std::vector<float>(samples.begin(), samples.end());
  if (source_rate == 0) return err("the source sample rate is 0 Hz");
  const std::size_t expected = static_cast<std::size_t>(
      static_cast<unsigned __int128>(samples.size()) * kTargetRate / source_rate);
  std::vector<float> out(expected);
  if (expected == 0) return out;
  std::size_t odone = 0;
  const soxr_io_spec_t io = io_spec();
  const soxr_quality_spec_t q = quality();
  const soxr_runtime_spec_t rt = runtime_spec();
  soxr_error_t e = soxr_oneshot(source_rate, kTargetRate, 1, samples.data(), samples.size(),
                                nullptr, out.data(), out.size(), &odone, &io, &q, &rt);
  if (e) return err(soxr_text(e));
  out.resize(odone);
  out.resize(expected, 0.0f);
  return out;
}

}  // namespace vesko::audio
