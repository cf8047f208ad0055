// Cutting a 16 kHz recording into pieces of 25 to 35 seconds that end in a quiet moment. The
// live recorder feeds it block by block; recovery feeds it a whole recording read from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesko::notes {

using Piece = std::vector<std::int16_t>;

inline constexpr std::size_t kCutMinBuffered = 403'200;  // 25.2 s
inline constexpr std::size_t kFirstWindow = 400'000;     // 25.0 s
inline constexpr std::size_t kWindow = 3'200;            // 0.2 s
inline constexpr std::size_t kCutLatest = 560'000;       // 35.0 s
inline constexpr double kQuietRms = 328.0;               // about 1 % of full scale
inline constexpr std::size_t kSmallestPiece = 4'000;     // 0.25 s

// Appends the samples to `buffer` and cuts off every piece the rules allow; the buffer keeps
// the rest. The scan isn't remembered between calls.
std::vector<Piece> piece_cutter(std::vector<std::int16_t>& buffer,
                                std::span<const std::int16_t> samples);

}  // namespace vesko::notes
