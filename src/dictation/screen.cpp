/*
 * Turns monitor rectangles and scale factors into window positions, and a pill position into a
 * place that can be stored and back. pill_place_at and saved_pill_origin are inverses up to
 * rounding and clamping, and both rely on monitor_keys to name the monitor. Nothing here keeps
 * state or calls the desktop.
 */
#include "dictation/screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesko {
namespace {

double clamp_fraction(double f) {
  if (!std::isfinite(f)) return 0.0;
  return std::clamp(f, 0.0, 1.0);
}

// Converting a double outside int's range is undefined, so the limits are tested before the cast.
// Not-a-number fails both comparisons and needs its own test.
int saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// Sums in 64 bits so a far-off work area can't overflow on the way.
int add_clamped(std::int64_t a, std::int64_t b) {
  return saturate(static_cast<double>(a + b));
}

bool before(const Monitor& a, const Monitor& b) {
  if (a.bounds.x != b.bounds.x) return a.bounds.x < b.bounds.x;
  return a.bounds.y < b.bounds.y;
}

std::string base_key(const Monitor& m) {
  if (m.name && !m.name->empty()) return *m.name;
  return fmt::format("{}x{}", m.bounds.w, m.bounds.h);
}

}  // namespace

int scaled(double logical, double scale) {
  return saturate(std::trunc(logical * scale));
}

std::pair<int, int> overlay_origin(const Monitor& m, bool pill_visible) {
  const int width = scaled(kOverlayWidth, m.scale);
  // A pill at its default place ends at 24 + 48 = 72 logical pixels, so 80 leaves 8 between it and
  // the captions.
  const int offset = scaled(pill_visible ? 80 : 24, m.scale);
  const std::int64_t room = static_cast<std::int64_t>(m.work.w) - width;
  return {add_clamped(m.work.x, room / 2), add_clamped(m.work.y, offset)};
}

std::vector<std::string> monitor_keys(const std::vector<Monitor>& monitors) {
  std::vector<std::string> bases;
  bases.reserve(monitors.size());
  for (const auto& m : monitors) bases.push_back(base_key(m));
  std::vector<std::string> keys;
  keys.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // same counts the monitor itself, so 1 means the key is unique and gets no number. The number
    // comes from position, not list order: twins at x = 1920 and x = 0 become "#2" and "#1".
    std::size_t same = 0, earlier = 0;
    for (std::size_t j = 0; j < monitors.size(); ++j) {
      if (bases[j] != bases[i]) continue;
      ++same;
      if (j != i && before(monitors[j], monitors[i])) ++earlier;
    }
    keys.push_back(same > 1 ? fmt::format("{}#{}", bases[i], earlier + 1) : bases[i]);
  }
  return keys;
}

std::pair<int, int> default_pill_origin(const Monitor& m) {
  // On a 3840-pixel work area at scale 2 the pill is 640 wide, the room 3200 and the offset 1600.
  // In a narrower area the room is negative and the pill hangs over both sides.
  const std::int64_t room = static_cast<std::int64_t>(m.work.w) - scaled(kPillWidth, m.scale);
  return {add_clamped(m.work.x, room / 2), add_clamped(m.work.y, scaled(kPillTopMargin, m.scale))};
}

std::pair<int, int> saved_pill_origin(const Place& place, const Monitor& m) {
  // A work area smaller than the pill leaves no room, which puts the pill at its top-left corner
  // instead of before it.
  const double room_x = std::max(static_cast<double>(m.work.w) - scaled(kPillWidth, m.scale), 0.0);
  const double room_y = std::max(static_cast<double>(m.work.h) - scaled(kPillHeight, m.scale), 0.0);
  return {saturate(m.work.x + std::round(clamp_fraction(place.fx) * room_x)),
          saturate(m.work.y + std::round(clamp_fraction(place.fy) * room_y))};
}

std::optional<Place> pill_place_at(int x, int y, double scale,
                                   const std::vector<Monitor>& monitors) {
  const int width = scaled(kPillWidth, scale);
  const int height = scaled(kPillHeight, scale);
  const std::int64_t cx = static_cast<std::int64_t>(x) + width / 2;
  const std::int64_t cy = static_cast<std::int64_t>(y) + height / 2;
  const auto keys = monitor_keys(monitors);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& b = monitors[i].bounds;
    // The right and bottom edges are exclusive, so a centre at x = 1920 between two side-by-side
    // monitors belongs to the right one only.
    if (cx < b.x || cy < b.y || cx >= static_cast<std::int64_t>(b.x) + b.w ||
        cy >= static_cast<std::int64_t>(b.y) + b.h)
      continue;
    const Rect& work = monitors[i].work;
    // The centre is tested against the whole monitor but the fraction is taken in the work area,
    // so a pill over a panel clamps to 0 or 1. At x = 800 in a room of 1600 it gives 0.5.
    auto fraction = [](int at, int start, int size, int pill) {
      const double room = static_cast<double>(size) - pill;
      if (room <= 0) return 0.0;
      return clamp_fraction((static_cast<double>(at) - start) / room);
    };
    return Place{keys[i], fraction(x, work.x, work.w, width), fraction(y, work.y, work.h, height)};
  }
  return std::nullopt;
}

}  // namespace vesko
