// Test tones, and how strongly one frequency stands in a signal.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vesko::testing_support {

// `n` samples of a sine of `hz` at `rate` samples a second.
inline std::vector<float> sine(double hz, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return out;
}

// The power of one frequency in the samples (the Goertzel filter), not normalised.
template <typename Samples>
double power_at(const Samples& x, double hz, double rate) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (auto v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

}  // namespace vesko::testing_support
