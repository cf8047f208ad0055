/*
 * Checks the conversion of epoch milliseconds to local text and of a wall-clock reading back to
 * epoch milliseconds, across several time zones. Both tables set TZ for the whole process before
 * each case and unset it at the end, so a conversion has to follow the variable's current value
 * rather than the zone it saw first. The last test reads the clock itself.
 */
#include "base/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vesko {
namespace {

TEST(FormatLocal, FollowsTheTimeZone) {
  struct Case {
    const char* tz;
    // Cut to the second below, not rounded: 1700000000999 still shows :20, and -1 shows 23:59:59
    // of the day before, where division towards zero would give 00:00:00.
    std::int64_t ms;
    const char* pattern;
    std::string want;
  } cases[] = {
      {"UTC", 0, "%Y-%m-%d %H:%M:%S", "1970-01-01 00:00:00"},
      {"UTC", 1700000000999, "%Y-%m-%d %H:%M:%S", "2023-11-14 22:13:20"},
      {"Europe/Berlin", 1700000000000, "%Y-%m-%d %H:%M %Z", "2023-11-14 23:13 CET"},
      {"Europe/Berlin", 1690000000000, "%H:%M %z", "06:26 +0200"},  // summer time
      {"America/New_York", 1700000000000, "%d.%m. %H:%M", "14.11. 17:13"},
      {"UTC", -1, "%Y-%m-%d %H:%M:%S", "1969-12-31 23:59:59"},
      {"UTC", 0, "", ""},
      {"UTC", 0, "%p", "AM"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(format_local(c.ms, c.pattern), c.want) << c.tz << " " << c.ms << " " << c.pattern;
  }
  unsetenv("TZ");
}

TEST(LocalMomentMs, FindsTheEarliestMomentShowingTheReading) {
  const std::optional<std::int64_t> none;
  struct Case {
    const char* tz;
    WallClockTime reading;
    // Empty when the zone never shows the reading. For the 02:30 shown twice, 1729989000000 is
    // 00:30 UTC; the second showing comes 3600000 ms later and must not be the answer.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"UTC", {2024, 3, 1, 12, 0, 0}, 1709294400000},
      {"UTC", {1969, 12, 31, 23, 59, 59}, -1000},
      {"Europe/Berlin", {2023, 11, 14, 23, 13, 20}, 1700000000000},
      // Clocks go forward from 02:00 to 03:00: the half hour between is never shown.
      {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, none},
      {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, 1711846800000},
      // Clocks go back from 03:00 to 02:00: 02:30 is shown twice, first in summer time.
      {"Europe/Berlin", {2024, 10, 27, 2, 30, 0}, 1729989000000},
      {"America/New_York", {2024, 11, 3, 1, 30, 0}, 1730611800000},
      // Readings no clock shows, though the C library would carry them over.
      {"UTC", {2024, 13, 1, 0, 0, 0}, none},
      {"UTC", {2024, 0, 1, 0, 0, 0}, none},
      {"UTC", {2023, 2, 29, 0, 0, 0}, none},
      {"UTC", {2024, 1, 0, 0, 0, 0}, none},
      {"UTC", {2024, 1, 1, 24, 0, 0}, none},
      {"UTC", {2024, 1, 1, 0, 60, 0}, none},
      {"UTC", {2024, 1, 1, 0, 0, 60}, none},
      {"UTC", {2024, 1, 1, -1, 0, 0}, none},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    const auto& r = c.reading;
    EXPECT_EQ(local_moment_ms(r), c.want) << c.tz << " " << r.year << "-" << r.month << "-" << r.day
                                          << " " << r.hour << ":" << r.minute << ":" << r.second;
  }
  unsetenv("TZ");
}

TEST(NowMs, IsAfterThisCodeWasWritten) {
  std::int64_t a = now_ms();
  EXPECT_GT(a, 1700000000000);
  // Equal is allowed, since both reads can fall in one millisecond.
  EXPECT_LE(a, now_ms());
}

}  // namespace
}  // namespace vesko
