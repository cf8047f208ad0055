/*
 * Turns the device blocks of two sources into one run of mixed 100 ms blocks. align_source_block
 * gives each converted block a place on the timeline; mixer_loop fits it to its source's queue by
 * that place, and queue_source_samples decides when mix_block may take from both queues.
 * MixerState.emitted counts the samples taken so far, so the front of either queue stands at that
 * position; padding and trimming rest on this.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "base/runtime.h"

namespace vesko::audio {

namespace {

constexpr const char* kTarget = "vesko_lib::capture";
constexpr double kRate = kTargetRate;

// Half away from zero, as std::llround does.
std::int64_t round_samples(double seconds) {
  return std::llround(seconds * kRate);
}

std::int16_t saturate(std::int32_t x) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(x, -32768, 32767));
}

float peak(const std::vector<std::int16_t>& block) {
  int most = 0;
  for (std::int16_t x : block) most = std::max(most, std::abs(static_cast<int>(x)));
  return static_cast<float>(most) / 32767.0f;
}

std::vector<std::int16_t> take_front(std::vector<std::int16_t>& queue) {
  const std::size_t n = std::min(queue.size(), kMixBlock);
  std::vector<std::int16_t> block(queue.begin(), queue.begin() + static_cast<long>(n));
  queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));
  block.resize(kMixBlock, 0);
  return block;
}

void update_floor(MixerState& s, float r) {
  if (s.history.size() >= 80) s.history.erase(s.history.begin());
  s.history.push_back(r);
  s.sorted = s.history;
  // Only finite values reach the history (r >= 0.5), so the plain order is the total one.
  std::sort(s.sorted.begin(), s.sorted.end());
  // With the full 80 blocks the index is 79 * 0.15 = 11.85, cut to 11: the twelfth quietest block
  // sets the level.
  const float q =
      s.sorted[static_cast<std::size_t>(static_cast<float>(s.sorted.size() - 1) * 0.15f)];
  // The floor drops to a quieter level at once but rises slowly, so speech never lifts it.
  if (s.floor == 0.0f || std::isnan(s.floor) || q < 1.0058f * s.floor) {
    s.floor = q;
  } else {
    // About 0.05 dB a block, or 0.5 dB over ten blocks.
    s.floor = 1.0058f * s.floor;
  }
  if (s.history.size() >= 28) {
    const auto newest = s.history.end() - 28;
    const auto [lo, hi] = std::minmax_element(newest, s.history.end());
    // 2.8 s of steady sound well above the floor (a fan switched on) is the new floor.
    if (*hi <= 1.26f * *lo && *lo > 1.26f * s.floor) {
      // lo points into the history, so it is read before the erase. If the older, quieter blocks
      // stayed, they could pull the floor straight back down.
      s.floor = *lo;
      s.history.erase(s.history.begin(), newest);
    }
  }
}

void process_microphone(MixerState& s, std::vector<std::int16_t>& block) {
  float energy = 0.0f;
  for (std::int16_t x : block) energy += static_cast<float>(x) * static_cast<float>(x);
  const float r = std::sqrt(energy / static_cast<float>(block.size()));
  if (r >= 0.5f) update_floor(s, r);

  float next = s.gain;
  // Only a block that stands out from the noise steers the gain, towards an RMS of 3300. At RMS
  // 330 the target is 10: from 1 the gain climbs 12% a block and arrives in 21 blocks, if the
  // floor allows it; a lower target is taken at once.
  if (r >= 30.0f && r >= 2.5f * s.floor) {
    const float target = std::clamp(3300.0f / r, 1.0f, 20.0f);
    next = s.gain < target ? std::min(1.12f * s.gain, target) : target;
  }
  // The gain never lifts the noise floor above 330.
  if (s.floor > 0.0f) next = std::min(next, std::max(330.0f / s.floor, 1.0f));

  // The gain slides from old to new across the block, so there is no audible step where two blocks
  // meet.
  const float old = s.gain;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const float g = old + (static_cast<float>(k) / static_cast<float>(kMixBlock)) * (next - old);
    float y = static_cast<float>(block[k]) * g;
    // Above 24576 the excess is bent by tanh towards a limit of 32767: a value of 32767 comes out
    // near 30814.
    if (std::abs(y) > 24576.0f) {
      y = std::copysign(24576.0f + 8191.0f * std::tanh((std::abs(y) - 24576.0f) / 8191.0f), y);
    }
    block[k] = static_cast<std::int16_t>(std::clamp(std::round(y), -32768.0f, 32767.0f));
  }
  s.gain = next;
}

}  // namespace

std::vector<std::int16_t> resample_source_block(SourceInputState& state,
                                                std::span<const float> samples,
                                                std::uint32_t rate) {
  // When no converter can be made for a new rate, the old one and its rate stay, so the next block
  // at the new rate tries again.
  if (!state.resampler || state.rate != rate) {
    auto made = new_resampler(rate);
    if (!made) {
      log::warn(kTarget, "notes: resampling from {}Hz: {}", rate, made.error());
      return {};
    }
    state.resampler.emplace(std::move(made).value());
    state.rate = rate;
  }
  auto converted = resample_feed(*state.resampler, samples);
  if (!converted) {
    log::warn(kTarget, "notes: resampling: {}", converted.error());
    return {};
  }
  std::vector<std::int16_t> out;
  out.reserve(converted->size());
  for (float x : *converted) {
    const float y = std::clamp(std::clamp(x, -1.0f, 1.0f) * 32768.0f, -32768.0f, 32767.0f);
    out.push_back(static_cast<std::int16_t>(y));
  }
  return out;
}

std::vector<PositionedBlock> align_source_block(SourceInputState& state,
                                                std::span<const float> samples, std::uint32_t rate,
                                                double stamp, double arrival) {
  std::vector<PositionedBlock> placed;
  const double length = rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0;
  const double arrival_start = arrival - length;
  const double stamped = stamp + state.offset;
  double start = arrival_start;
  if (std::isfinite(stamped)) {
    if (stamped > arrival + 1.0 || stamped < arrival_start - 5.0) {
      log::warn(kTarget, "notes: audio stamped {:.1f}s off; going by arrival time",
                stamped - arrival_start);
      // Later stamps of the same clock shift along. From an offset of 0, stamp 100 with arrival 10
      // and length 0.02 s gives -90.02, so a next stamp of 100.02 lands at 10.00.
      state.offset += arrival_start - stamped;
    } else {
      start = stamped;
    }
  }

  const double diff = start - state.expected;
  double base;
  std::int64_t correction = 0;
  if (std::abs(diff) >= 0.1) {
    if (diff > 0) {
      // Worked out before the silence moves the position. A gap of 2 s at 48 kHz gives 4,800
      // zeros, about 1,600 samples at 16 kHz; the position then jumps to 32,000 past the old one,
      // and mixer_loop pads the rest.
      const std::uint64_t target = state.position + static_cast<std::uint64_t>(round_samples(diff));
      const std::size_t count = std::min<std::size_t>(
          rate / 10, static_cast<std::size_t>(std::trunc(static_cast<double>(rate) * diff)));
      const std::vector<float> zeros(count, 0.0f);
      auto silence = resample_source_block(state, zeros, rate);
      if (!silence.empty()) {
        const std::size_t n = silence.size();
        placed.push_back({static_cast<std::int64_t>(state.position), std::move(silence)});
        state.position += n;
      }
      state.position = std::max(state.position, target);
    } else {
      const auto back = static_cast<std::uint64_t>(round_samples(-diff));
      // The position is unsigned, so it stops at 0 instead of wrapping. mixer_loop cuts off what
      // overlaps samples already queued or mixed.
      state.position = back > state.position ? 0 : state.position - back;
    }
    base = start;
  } else {
    // Small differences leave the timeline alone; only the part beyond 20 ms is corrected.
    base = state.expected;
    if (std::abs(diff) > 0.02) {
      correction = round_samples(std::abs(diff) - 0.02);
      if (diff < 0) correction = -correction;
    }
  }
  state.expected = base + length;

  std::vector<std::int16_t> converted = resample_source_block(state, samples, rate);
  const std::size_t c = converted.size();
  // Drift is corrected by dropping or repeating single samples spread evenly over the block, at
  // most 1/64 of it, which no listener hears.
  const std::size_t k =
      std::min<std::size_t>(static_cast<std::size_t>(std::abs(correction)), c / 64);
  if (k > 0) {
    // A block 30 ms late asks for 160 extra samples; with c = 320, k is 5 and d is 64, so samples
    // 32, 96, 160, 224 and 288 are repeated. In an early block the marked samples are dropped.
    const std::size_t d = c / k;
    std::vector<std::int16_t> nudged;
    nudged.reserve(c + k);
    for (std::size_t i = 0; i < c; ++i) {
      const bool marked = i % d == d / 2 && i / d < k;
      if (marked && correction < 0) continue;
      nudged.push_back(converted[i]);
      if (marked) nudged.push_back(converted[i]);
    }
    // Counts the added or dropped samples in the expected start, so the next difference shrinks; 5
    // samples are 0.31 ms.
    state.expected += (static_cast<double>(nudged.size()) - static_cast<double>(c)) / kRate;
    converted = std::move(nudged);
  }
  if (!converted.empty()) {
    const std::size_t n = converted.size();
    placed.push_back({static_cast<std::int64_t>(state.position), std::move(converted)});
    state.position += n;
  }
  return placed;
}

MixedBlock mix_block(MixerState& s) {
  s.emitted += kMixBlock;
  std::vector<std::int16_t> mic = take_front(s.queues[kMicrophone]);
  std::vector<std::int16_t> computer = take_front(s.queues[kComputerAudio]);
  if (s.mic_active) process_microphone(s, mic);

  MixedBlock out;
  out.samples.resize(kMixBlock);
  for (std::size_t i = 0; i < kMixBlock; ++i) {
    out.samples[i] = saturate(static_cast<std::int32_t>(mic[i]) + computer[i]);
  }
  out.mic_level = peak(mic);
  out.computer_level = peak(computer);

  // After 10 s, then every 5 minutes. emitted grows in steps of 1,600, which divides both numbers,
  // so neither is stepped over.
  if (s.mic_active && (s.emitted == 160000 || s.emitted % 4800000 == 0)) {
    log::info(kTarget, "notes: microphone noise floor {:.0f} dBFS, gain {:+.0f} dB",
              20.0 * std::log10(std::max(static_cast<double>(s.floor), 0.001) / 32768.0),
              20.0 * std::log10(static_cast<double>(s.gain)));
  }
  return out;
}

std::vector<MixedBlock> queue_source_samples(MixerState& s, int source,
                                             std::span<const std::int16_t> samples) {
  auto& queue = s.queues[source == kMicrophone ? kMicrophone : kComputerAudio];
  queue.insert(queue.end(), samples.begin(), samples.end());
  std::vector<MixedBlock> blocks;
  auto& mic = s.queues[kMicrophone];
  auto& computer = s.queues[kComputerAudio];
  auto longer = [&] { return std::max(mic.size(), computer.size()); };
  // Below the limit, a block waits for each active source to have 1,600 samples. At 8,000 the
  // other branch mixes three blocks, down to 3,200, with zeros for the source that is short; what
  // that source delivers late is trimmed in mixer_loop.
  if (longer() < s.catch_up_limit) {
    while ((!s.mic_active || mic.size() >= kMixBlock) &&
           (!s.computer_active || computer.size() >= kMixBlock) && longer() >= kMixBlock) {
      blocks.push_back(mix_block(s));
    }
  } else {
    // One source is half a second ahead: the other has stalled or gone, so stop waiting for it.
    while (longer() >= s.resync_level + kMixBlock) blocks.push_back(mix_block(s));
  }
  return blocks;
}

void mixer_loop(Receiver<MixerMessage> capture, MixerState s, Sender<MixedBlock> blocks) {
  for (;;) {
    std::optional<MixerMessage> message = capture.recv();
    if (!message) {
      while (!s.queues[kMicrophone].empty() || !s.queues[kComputerAudio].empty()) {
        if (!blocks.send(mix_block(s))) return;
      }
      return;
    }
    const int source = message->source == kMicrophone ? kMicrophone : kComputerAudio;
    auto& queue = s.queues[source];
    // emitted plus the queue's length is where the next queued sample will stand. With 16,000
    // emitted and 800 queued, a message at 17,600 gets 800 zeros first, and one at 16,480 loses
    // its first 320 samples. Within 160 samples (10 ms) it is queued unchanged.
    const std::int64_t lag =
        message->position - static_cast<std::int64_t>(s.emitted + queue.size());
    std::span<const std::int16_t> samples = message->samples;
    if (lag > 160) {
      queue.insert(queue.end(), static_cast<std::size_t>(lag), 0);
    } else if (lag <= -161) {
      samples = samples.subspan(std::min(samples.size(), static_cast<std::size_t>(-lag)));
    }
    for (MixedBlock& block : queue_source_samples(s, source, samples)) {
      if (!blocks.send(std::move(block))) return;
    }
  }
}

std::thread spawn_mixer_thread(Receiver<MixerMessage> capture, MixerState state,
                               Sender<MixedBlock> blocks) {
  try {
    auto body = [capture = std::make_shared<Receiver<MixerMessage>>(std::move(capture)),
                 state = std::move(state), blocks = std::move(blocks)]() mutable {
      // The captures are moved into the loop, so this body can run only once, and both channel
      // ends are let go when the loop returns.
      mixer_loop(std::move(*capture), std::move(state), std::move(blocks));
    };
    return spawn_thread("notes-mixer", std::move(body));
  } catch (const std::exception&) {
    fatal("spawn mixer thread");
  }
}

}  // namespace vesko::audio
