// The samples of a 16-bit mono WAV file as the clip writer makes it, for the tests to look at.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vesko::audio::testing {

inline std::vector<float> wav_pcm(const std::vector<std::uint8_t>& wav) {
  std::vector<float> out;
  for (std::size_t at = 44; at + 1 < wav.size(); at += 2) {
    std::int16_t v;
    std::memcpy(&v, wav.data() + at, 2);
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

}  // namespace vesko::audio::testing
