// Playing into and recording from the test session's sound server directly, at the format the
// program captures (16 kHz mono float).
#pragma once

#include <pulse/simple.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "common/tone.h"

namespace vesko::testing_support {

struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleFree>;

// Small fragments, so a recording starts at once instead of after a long default buffer.
inline SimplePtr open_simple(pa_stream_direction_t direction, const char* device,
                             int* error = nullptr) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = 16000 / 50 * sizeof(float);
  int ignored = 0;
  return SimplePtr(pa_simple_new(nullptr, "vesko test", direction, device, "test tone", &spec,
                                 nullptr, &attr, error ? error : &ignored));
}

// Plays a tone of `seconds` to `sink` on a thread of its own.
inline std::thread play_tone(const char* sink, double hz, double seconds, double amplitude = 0.5) {
  return std::thread([sink, hz, seconds, amplitude] {
    SimplePtr player = open_simple(PA_STREAM_PLAYBACK, sink);
    if (!player) return;
    const std::vector<float> tone =
        sine(hz, 16000, static_cast<std::size_t>(16000 * seconds), amplitude);
    int error = 0;
    if (pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(float), &error) == 0) {
      pa_simple_drain(player.get(), &error);
    }
  });
}

}  // namespace vesko::testing_support
