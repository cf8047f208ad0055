/*
 * Reads tool date arguments by position: the date from the first ten bytes, the time from the next
 * nine, then an optional fraction and zone. Text left over after these makes the argument refused.
 * A date or time without a zone goes through the computer's local clock, while one with a zone is
 * worked out in UTC. Only a bare date heeds `end_bound`.
 */
#include "mcp/dates.h"

#include <ctime>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "base/local_time.h"
#include "base/text.h"

namespace vesko::mcp {

namespace {

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(long y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, since it indexes the table. read_date tests the month before calling, and
// its `||` stops there when the month is out of range.
int days_in_month(long y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Exactly `n` ASCII digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Testing the length first lets callers probe text that may be too short.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" at the start of `s`.
std::optional<WallClockTime> read_date(std::string_view s) {
  auto y = digits(s, 0, 4);
  auto m = digits(s, 5, 2);
  auto d = digits(s, 8, 2);
  if (!y || !m || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  WallClockTime f;
  f.year = *y;
  f.month = *m;
  f.day = *d;
  return f;
}

// "THH:MM:SS" at `pos`.
bool read_time(std::string_view s, std::size_t pos, WallClockTime& f) {
  if (pos + 9 > s.size() || (s[pos] != 'T' && s[pos] != 't') || s[pos + 3] != ':' ||
      s[pos + 6] != ':')
    return false;
  auto h = digits(s, pos + 1, 2), mi = digits(s, pos + 4, 2), se = digits(s, pos + 7, 2);
  // Second 60 passes here for leap seconds; the branch without a zone refuses it later.
  if (!h || !mi || !se || *h > 23 || *mi > 59 || *se > 60) return false;
  f.hour = *h;
  f.minute = *mi;
  f.second = *se;
  return true;
}

}  // namespace

Result<std::int64_t> parse_tool_date(std::string_view raw, bool end_bound) {
  const std::string_view text = trim_white_space(raw);
  const std::string not_a_date =
      fmt::format("\"{}\" isn't a date. Use 2026-12-14 or 2026-12-14T09:30:00-05:00.", text);
  auto date = read_date(text);
  if (!date) return err(not_a_date);

  if (text.size() == 10) {
    WallClockTime day = *date;
    if (end_bound) {
      // The day may run past its month: 2026-12-31 becomes day 32, and the trip through UTC
      // seconds and gmtime_r brings back 2027-01-01.
      day.day += 1;
      const auto next = static_cast<std::time_t>(utc_seconds(day));
      std::tm n{};
      gmtime_r(&next, &n);
      day.year = n.tm_year + 1900;
      day.month = n.tm_mon + 1;
      day.day = n.tm_mday;
    }
    if (auto t = local_moment_ms(day)) return *t;
    // Clocks that jump forward at midnight skip it; the day then starts at one o'clock.
    day.hour = 1;
    if (auto t = local_moment_ms(day)) return *t;
    return err(fmt::format("{} isn't a date this computer can use.", text));
  }

  WallClockTime f = *date;
  if (!read_time(text, 10, f)) return err(not_a_date);
  std::size_t pos = 19;
  // Fractions of a second are read and dropped below the millisecond.
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t start = ++pos;
    int scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // ".5" gives 500 and ".1234" gives 100 + 20 + 3; from the fourth digit on the scale is 0.
      millis += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return err(not_a_date);
  }
  if (pos == text.size()) {
    // A local time takes neither a nonzero fraction nor a leap second, though ".000" passes.
    if (millis != 0 || f.second == 60) return err(not_a_date);
    if (auto t = local_moment_ms(f)) return *t;
    return err(not_a_date);
  }
  std::int64_t offset = 0;
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om ||
        *oh > 23 || *om > 59)
      return err(not_a_date);
    offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  }
  // Local time minus offset is UTC: 09:30 at -05:00 has offset -18000, so it becomes 14:30 UTC.
  std::int64_t seconds = utc_seconds(f) - offset;
  return seconds * 1000 + millis;
}

}  // namespace vesko::mcp
