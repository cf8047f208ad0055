// Moments are signed milliseconds since the Unix epoch; these turn them into local clock text.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// Milliseconds since the Unix epoch, now.
std::int64_t now_ms();

// `ms` on the local clock (TZ is honoured, also when it changes while running); none where the
// C library can't show it. Moments before 1970 round down to their second.
std::optional<std::tm> local_tm(std::int64_t ms);

// `ms` in the local time zone (TZ is honoured, also when it changes while running), formatted
// with strftime's conversions ("%Y-%m-%d %H:%M"). Moments before 1970 round down to their second.
std::string format_local(std::int64_t ms, std::string_view pattern);

// A reading of the local wall clock as people write it (month and day from 1).
struct WallClockTime {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The reading as if it were UTC, in seconds since the Unix epoch. Fields out of their range
// carry over into the larger ones, so the 32nd of January is the 1st of February.
std::int64_t utc_seconds(const WallClockTime& t);

// The earliest moment, in milliseconds since the Unix epoch, at which the local clock shows
// exactly this reading (the first of the two when clocks go back); none for a reading the zone
// skips when clocks go forward, or one that is no valid time.
std::optional<std::int64_t> local_moment_ms(const WallClockTime& t);

}  // namespace vesko
