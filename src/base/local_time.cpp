#include "base/local_time.h"

#include <chrono>
#include <ctime>
#include <vector>

namespace vesko {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_local(std::int64_t ms, std::string_view pattern) {
  std::int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;
  std::time_t t = static_cast<std::time_t>(seconds);
  // glibc's localtime_r reads TZ only once unless asked again.
  tzset();
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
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

}  // namespace vesko
