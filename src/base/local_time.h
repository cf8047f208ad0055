// Moments are signed milliseconds since the Unix epoch; these turn them into local clock text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesko {

// Milliseconds since the Unix epoch, now.
std::int64_t now_ms();

// `ms` in the local time zone (TZ is honoured, also when it changes while running), formatted
// with strftime's conversions ("%Y-%m-%d %H:%M"). Moments before 1970 round down to their second.
std::string format_local(std::int64_t ms, std::string_view pattern);

}  // namespace vesko
