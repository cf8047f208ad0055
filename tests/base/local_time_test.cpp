#include "base/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vesko {
namespace {

TEST(FormatLocal, FollowsTheTimeZone) {
  struct Case {
    const char* tz;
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

TEST(NowMs, IsAfterThisCodeWasWritten) {
  std::int64_t a = now_ms();
  EXPECT_GT(a, 1700000000000);
  EXPECT_LE(a, now_ms());
}

}  // namespace
}  // namespace vesko
