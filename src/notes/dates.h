// The dates that note files and exports print, in the local time zone. Names of days and
// months are English whatever the process locale, so a note's file reads the same on every
// desktop. A moment outside the years the calendar code handles (about ±262,000) has no date.
#pragma once

#include <cstdint>
#include <string>

namespace vesko::notes {

// "Friday, March 7, 2025 at 2:05 PM"; empty when the moment has no date.
std::string long_date(std::int64_t ms);
// "2025-03-07"; empty when the moment has no date.
std::string short_date(std::int64_t ms);
// "2025-03-07 14.05", the date part of a note's file names.
std::string file_date(std::int64_t ms);

}  // namespace vesko::notes
