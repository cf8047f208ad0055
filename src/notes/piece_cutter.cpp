/*
 * Collects samples in the caller's buffer and, once enough are there, cuts it in the middle of a
 * quiet window, leaving what follows the last cut for the next call.
 */
#include "notes/piece_cutter.h"

#include <cmath>
#include <optional>

namespace vesko::notes {

namespace {

double window_rms(const std::int16_t* start) {
  double sum = 0;
  for (std::size_t i = 0; i < kWindow; ++i) {
    const double s = start[i];
    sum += s * s;
  }
  return std::sqrt(sum / static_cast<double>(kWindow));
}

// Where the next piece ends, or none while more audio may still bring a quiet window.
std::optional<std::size_t> find_cut(const std::vector<std::int16_t>& buffer) {
  const std::size_t last_end = std::min(buffer.size(), kCutLatest);
  std::optional<std::size_t> quietest;
  double quietest_rms = 0;
  for (std::size_t start = kFirstWindow; start + kWindow <= last_end; start += kWindow) {
    const double rms = window_rms(buffer.data() + start);
    // The first quiet window wins: the one at 400,000 gives a cut at 401,600, or 25.1 s.
    if (rms < kQuietRms) return start + kWindow / 2;
    if (!quietest || rms < quietest_rms) {
      quietest = start;
      quietest_rms = rms;
    }
  }
  // With 560,000 samples buffered, all 50 windows have proved too loud, and the least loud one has
  // to do.
  if (buffer.size() < kCutLatest) return std::nullopt;
  return quietest ? *quietest + kWindow / 2 : kCutLatest;
}

}  // namespace

std::vector<Piece> piece_cutter(std::vector<std::int16_t>& buffer,
                                std::span<const std::int16_t> samples) {
  buffer.insert(buffer.end(), samples.begin(), samples.end());
  std::vector<Piece> pieces;
  // A long recording passed in one call holds many pieces, so the cutting repeats on the rest.
  while (buffer.size() >= kCutMinBuffered) {
    const auto cut = find_cut(buffer);
    if (!cut) break;
    const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(*cut);
    pieces.emplace_back(buffer.begin(), end);
    buffer.erase(buffer.begin(), end);
  }
  return pieces;
}

}  // namespace vesko::notes
