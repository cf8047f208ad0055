// The audio path's costs. The 16 kHz converter runs on every device callback of a note and on
// every decoded block of an import, so it is measured on 10 minutes of 48 kHz audio in 10 ms
// blocks, as a device delivers them, against libsoxr used directly with the same settings (what
// our chunking and buffers cost on top) and against libsamplerate. The counter x_realtime is
// seconds of audio converted per second on one core. The mixer is measured per 100 ms block:
// the mixing thread's queueing, gain and limiter, and the callback side's placing and
// conversion of one source.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "audio/mixer.h"
#include "audio/resample.h"

namespace {

using namespace vesko::audio;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = kRate / 100;  // 10 ms, as a device delivers it
constexpr double kSeconds = 600;

// Something like a voice over a little noise: a few wandering partials and white noise, so no
// converter gets an easy signal.
const std::vector<float>& ten_minutes() {
  static const std::vector<float> audio = [] {
    std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    double phase[3] = {0, 0, 0};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double f0 = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
      double x = 0;
      for (int h = 0; h < 3; ++h) {
        phase[h] += 2 * std::numbers::pi * f0 * (h + 1) / kRate;
        x += 0.2 / (h + 1) * std::sin(phase[h]);
      }
      out[i] = static_cast<float>(x) + noise(random);
    }
    return out;
  }();
  return audio;
}

void report(benchmark::State& state, std::size_t produced) {
  state.counters["x_realtime"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["out_samples"] = static_cast<double>(produced);
}

void StreamResampler48k(benchmark::State& state) {
  const std::vector<float>& in = ten_minutes();
  std::size_t produced = 0;
  for (auto _ : state) {
    auto r = new_resampler(kRate);
    if (!r) {
      state.SkipWithError("the converter refused the rate");
      return;
    }
    produced = 0;
    for (std::size_t i = 0; i < in.size(); i += kBlock) {
      auto out = resample_feed(*r, std::span(in).subspan(i, kBlock));
      produced += out->size();
      benchmark::DoNotOptimize(out->data());
    }
    produced += resample_flush(*r)->size();
  }
  report(state, produced);
}
BENCHMARK(StreamResampler48k)->Unit(benchmark::kMillisecond);

// libsoxr with the settings of our converter, fed the device blocks as they come.
void RawSoxr48k(benchmark::State& state) {
  const std::vector<float>& in = ten_minutes();
  std::vector<float> out(kBlock * 2);
  std::size_t produced = 0;
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_t s = soxr_create(kRate, kTargetRate, 1, &error, &io, &q, &rt);
    produced = 0;
    for (std::size_t i = 0; i < in.size(); i += kBlock) {
      std::size_t odone = 0;
      soxr_process(s, in.data() + i, kBlock, nullptr, out.data(), out.size(), &odone);
      produced += odone;
      benchmark::DoNotOptimize(out.data());
    }
    for (std::size_t odone = 1; odone > 0;) {
      soxr_process(s, nullptr, 0, nullptr, out.data(), out.size(), &odone);
      produced += odone;
    }
    soxr_delete(s);
  }
  report(state, produced);
}
BENCHMARK(RawSoxr48k)->Unit(benchmark::kMillisecond);

void Libsamplerate48k(benchmark::State& state) {
  const std::vector<float>& in = ten_minutes();
  std::vector<float> out(kBlock * 2);
  const int converter = static_cast<int>(state.range(0));
  std::size_t produced = 0;
  for (auto _ : state) {
    int error = 0;
    SRC_STATE* s = src_new(converter, 1, &error);
    SRC_DATA d{};
    d.src_ratio = static_cast<double>(kTargetRate) / kRate;
    produced = 0;
    for (std::size_t i = 0; i <= in.size(); i += kBlock) {
      const bool last = i == in.size();
      d.data_in = last ? nullptr : in.data() + i;
      d.input_frames = last ? 0 : static_cast<long>(kBlock);
      d.end_of_input = last ? 1 : 0;
      do {
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        src_process(s, &d);
        produced += static_cast<std::size_t>(d.output_frames_gen);
        d.data_in += d.input_frames_used;
        d.input_frames -= d.input_frames_used;
      } while (d.input_frames > 0 || (last && d.output_frames_gen > 0));
      benchmark::DoNotOptimize(out.data());
    }
    src_delete(s);
  }
  report(state, produced);
  state.SetLabel(src_get_name(converter));
}
BENCHMARK(Libsamplerate48k)
    ->Arg(SRC_SINC_BEST_QUALITY)
    ->Arg(SRC_SINC_MEDIUM_QUALITY)
    ->Arg(SRC_SINC_FASTEST)
    ->Unit(benchmark::kMillisecond);

// 100 ms of 16 kHz signed 16-bit audio from the long signal, scaled to a speaking level.
std::vector<std::int16_t> block_of(std::size_t index, float scale) {
  const std::vector<float>& in = ten_minutes();
  std::vector<std::int16_t> out(kMixBlock);
  const std::size_t start = (index * kMixBlock * 3) % (in.size() - kMixBlock * 3);
  for (std::size_t i = 0; i < kMixBlock; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(in[start + 3 * i] * scale * 32767.0f));
  }
  return out;
}

// The mixing thread's work for one block: both sources queued, the microphone's noise floor,
// gain and limiter, the sum and the levels.
void MixerBlock(benchmark::State& state) {
  std::vector<std::vector<std::int16_t>> mic, computer;
  for (std::size_t i = 0; i < 64; ++i) {
    // Loud enough now and then for the limiter to bend the peaks.
    mic.push_back(block_of(i, i % 8 == 0 ? 3.0f : 0.5f));
    computer.push_back(block_of(i + 1000, 1.0f));
  }
  MixerState s;
  s.mic_active = s.computer_active = true;
  std::size_t i = 0, mixed = 0;
  for (auto _ : state) {
    queue_source_samples(s, kMicrophone, mic[i % 64]);
    auto blocks = queue_source_samples(s, kComputerAudio, computer[i % 64]);
    mixed += blocks.size();
    benchmark::DoNotOptimize(blocks.data());
    ++i;
  }
  if (mixed != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("not one block per pair of inputs");
}
BENCHMARK(MixerBlock);

// One source's callback side for 100 ms: ten 10 ms device blocks placed on the timeline and
// converted to 16 kHz signed 16-bit.
void AlignSource100ms(benchmark::State& state) {
  const std::vector<float>& in = ten_minutes();
  SourceInputState source;
  double t = 1.0;
  std::size_t at = 0;
  for (auto _ : state) {
    for (int k = 0; k < 10; ++k) {
      if (at + kBlock > in.size()) at = 0;
      t += 0.01;
      auto placed =
          align_source_block(source, std::span(in).subspan(at, kBlock), kRate, t - 0.01, t + 0.002);
      benchmark::DoNotOptimize(placed.data());
      at += kBlock;
    }
  }
}
BENCHMARK(AlignSource100ms);

}  // namespace

BENCHMARK_MAIN();
