#include "base/local_time.h"

#include <chrono>
#include <ctime>
#include <vector>

namespace vesko {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::tm> local_tm(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;
  std::time_t t = static_cast<std::time_t>(seconds);
  // glibc's localtime_r reads TZ only once unless asked again.
  tzset();
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return std::nullopt;
  return tm;
}

std::string format_local(std::int64_t ms, std::string_view pattern) {
  const std::optional<std::tm> local = local_tm(ms);
  if (!local) return "";
  const std::tm tm = *local;
  std::string format(pattern);
  if (format.empty()) return "";
  // strftime reports 0 both for "too small" and for an empty result; a generous bound ends it.
  for (std::size_t size = 128; size <= 16384; size *= 2) {
    std::vector<char> buffer(size);
    std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
    if (n > 0) return std::string(buffer.data(), n);
  }
  return "";
}

std::int64_t utc_seconds(const WallClockTime& w) {
  std::tm fields{};
  fields.tm_year = w.year - 1900;
  fields.tm_mon = w.month - 1;
  fields.tm_mday = w.day;
  fields.tm_hour = w.hour;
  fields.tm_min = w.minute;
  fields.tm_sec = w.second;
  return static_cast<std::int64_t>(timegm(&fields));
}

std::optional<std::int64_t> local_moment_ms(const WallClockTime& w) {
  tzset();
  // The reading as if it were UTC, less each offset the zone has a day either side: those cover
  // every change of offset, so both moments of a reading shown twice are found, and none of one
  // skipped.
  const std::int64_t as_utc = utc_seconds(w);
  std::optional<std::int64_t> best;
  for (std::int64_t probe : {as_utc - 86400, as_utc, as_utc + 86400}) {
    const auto probe_t = static_cast<std::time_t>(probe);
    std::tm at_probe{};
    if (!localtime_r(&probe_t, &at_probe)) continue;
    const std::int64_t candidate = as_utc - at_probe.tm_gmtoff;
    const auto candidate_t = static_cast<std::time_t>(candidate);
    std::tm shown{};
    if (!localtime_r(&candidate_t, &shown)) continue;
    if (shown.tm_year + 1900 == w.year && shown.tm_mon + 1 == w.month && shown.tm_mday == w.day &&
        shown.tm_hour == w.hour && shown.tm_min == w.minute && shown.tm_sec == w.second &&
        (!best || candidate < *best))
      best = candidate;
  }
  if (!best) return std::nullopt;
  return *best * 1000;
}

}  // namespace vesko
