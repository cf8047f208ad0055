/*
 * Formats a millisecond timestamp as local time in three layouts. Each goes through shown_tm, and
 * a moment it rejects becomes an empty string.
 */
#include "notes/dates.h"

#include <time.h>

#include <ctime>

#include <array>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "base/local_time.h"

namespace vesko::notes {

namespace {

// Indexed by tm_wday, where Sunday is 0, so the order matters.
constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, where January is 0; the numeric layouts add 1 instead.
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

constexpr long long kMinYear = -262143;
constexpr long long kMaxYear = 262142;

// The local clock's reading, within the years the texts can show.
std::optional<std::tm> shown_tm(std::int64_t ms) {
  auto tm = local_tm(ms);
  if (!tm) return std::nullopt;
  // Widened before 1900 is added, so a tm_year near the top of int can't overflow.
  const long long year = static_cast<long long>(tm->tm_year) + 1900;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  return tm;
}

long long year_of(const std::tm& tm) {
  return static_cast<long long>(tm.tm_year) + 1900;
}

}  // namespace

std::string long_date(std::int64_t ms) {
  auto tm = shown_tm(ms);
  if (!tm) return {};
  // Hours 0 and 12 both read as 12, and 13 reads as 1.
  int hour12 = tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12;
  return fmt::format("{}, {} {}, {} at {}:{:02} {}", kDays[tm->tm_wday], kMonths[tm->tm_mon],
                     tm->tm_mday, year_of(*tm), hour12, tm->tm_min, tm->tm_hour < 12 ? "AM" : "PM");
}

std::string short_date(std::int64_t ms) {
  auto tm = shown_tm(ms);
  if (!tm) return {};
  return fmt::format("{:04}-{:02}-{:02}", year_of(*tm), tm->tm_mon + 1, tm->tm_mday);
}

std::string file_date(std::int64_t ms) {
  auto tm = shown_tm(ms);
  if (!tm) return {};
  // The time uses a dot because some file systems refuse a colon in names.
  return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}", year_of(*tm), tm->tm_mon + 1, tm->tm_mday,
                     tm->tm_hour, tm->tm_min);
}

}  // namespace vesko::notes
