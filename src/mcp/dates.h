// The from and to arguments of the listing and search tools.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace vesko::mcp {

// A date (that day's local midnight; with `end_bound` the next day's), an RFC 3339 date and
// time with an offset, or a local date and time without one; milliseconds since the epoch.
// A wall-clock time that occurs twice is its earlier instant.
Result<std::int64_t> parse_tool_date(std::string_view text, bool end_bound);

}  // namespace vesko::mcp
