// The capture mixer of a note session: the microphone and the computer's audio placed on one
// 16 kHz timeline and mixed into blocks of 100 ms.
//
// The first half runs per source on its device's callback thread (align_source_block): each
// device block is placed by its capture stamp, checked against its arrival time, converted to
// 16 kHz and nudged to correct gaps, overlaps and slow clock drift. The second half runs on the
// thread "notes-mixer" (mixer_loop), which owns the MixerState: it queues the placed blocks,
// pads or trims them against the queues, and mixes 1,600 samples at a time, giving the
// microphone an adaptive gain over its noise floor and a soft limiter.
//
// Written by hand: no library mixes two clock domains with this alignment and gain rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio/resample.h"
#include "base/channel.h"

namespace vesko::audio {

inline constexpr std::size_t kMixBlock = 1600;

// One per source, behind that source's own lock; lives for the whole session, through the loss
// and return of its device.
struct SourceInputState {
  std::uint32_t rate = 0;                    // the device rate `resampler` was made for
  std::optional<StreamResampler> resampler;  // made on the first block, remade on a new rate
  double offset = 0.0;                       // seconds added to every capture stamp
  std::uint64_t position = 0;                // 16 kHz index of this source's next sample
  double expected = 0.0;                     // seconds: where the next block should start
};

// Source indices.
inline constexpr int kMicrophone = 0;
inline constexpr int kComputerAudio = 1;

struct PositionedBlock {
  std::int64_t position = 0;  // 16 kHz samples since the session's time zero
  std::vector<std::int16_t> samples;
};

struct MixerMessage {
  std::int64_t position = 0;
  int source = kMicrophone;
  std::vector<std::int16_t> samples;  // 16 kHz mono
};

struct MixedBlock {
  std::vector<std::int16_t> samples;  // kMixBlock samples
  float mic_level = 0.0f;             // peak magnitude / 32767
  float computer_level = 0.0f;
};

struct MixerState {
  std::array<std::vector<std::int16_t>, 2> queues;  // front = oldest
  std::vector<float> history;                       // RMS of recent microphone blocks
  std::vector<float> sorted;                        // scratch copy of history
  float gain = 1.0f;
  float floor = 0.0f;  // microphone noise floor, RMS in 16-bit sample units
  std::uint64_t emitted = 0;
  std::uint64_t catch_up_limit = 8000;
  std::uint64_t resync_level = 3200;
  bool mic_active = false;
  bool computer_active = false;
};

// Places one device block of `samples` at `rate`; `stamp` and `arrival` are seconds since the
// session's time zero. The caller holds the source's lock. Returns the placed 16 kHz blocks in
// order (a jump ahead first gives a short stretch of silence).
std::vector<PositionedBlock> align_source_block(SourceInputState& state,
                                                std::span<const float> samples, std::uint32_t rate,
                                                double stamp, double arrival);

// The block at 16 kHz as signed 16-bit, through the source's converter; empty (and logged)
// when the converter can't be made or fails.
std::vector<std::int16_t> resample_source_block(SourceInputState& state,
                                                std::span<const float> samples, std::uint32_t rate);

// Queues one source's samples and mixes every block that became ready.
std::vector<MixedBlock> queue_source_samples(MixerState& state, int source,
                                             std::span<const std::int16_t> samples);

// Mixes the next block from the fronts of both queues, padding with zeros.
MixedBlock mix_block(MixerState& state);

// The body of "notes-mixer": runs until the capture channel closes (then drains the queues) or
// the blocks receiver is gone.
void mixer_loop(Receiver<MixerMessage> capture, MixerState state, Sender<MixedBlock> blocks);

// Starts "notes-mixer"; a thread that can't be started stops the program.
std::thread spawn_mixer_thread(Receiver<MixerMessage> capture, MixerState state,
                               Sender<MixedBlock> blocks);

}  // namespace vesko::audio
