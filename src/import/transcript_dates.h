// Dates written in transcripts ("Meeting notes, January 5th, 2024 at 10:30 AM",
// "Date: 2024-01-05") and in the names recorders give their files
// ("GMT20240105-103000_Recording.m4a"). Wall-clock dates are read in the local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vesko::import {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

struct ClockTime {
  unsigned hour = 0;  // 0..23
  unsigned minute = 0;
};

// Whether the date exists in the proleptic Gregorian calendar.
bool is_real_date(const CivilDate& d);

// Days from 1970-01-01 to the date.
std::int64_t days_from_civil(const CivilDate& d);

// The moment of a local wall-clock time (noon without a time). A time that occurs twice gives
// the earlier moment; one skipped by a clock change gives none.
std::optional<std::int64_t> local_time_ms(const CivilDate& date, std::optional<ClockTime> time);
std::optional<std::int64_t> local_time_ms(const CivilDate& date, unsigned hour, unsigned minute,
                                          unsigned second);

// "January", "jan.", "Sept" -> 1..12.
std::optional<unsigned> read_month(std::string_view word);
// "21st,", "2024" -> the number (1 to 4 ASCII digits).
std::optional<unsigned> read_number_word(std::string_view word);
// The first time of day among the first four words: "10:30", "pm" or "9:05pm".
std::optional<ClockTime> read_clock_time(std::span<const std::string_view> words);

// The first date in a line of text, as a moment.
std::optional<std::int64_t> read_date_line(std::string_view line);

// The date in a recorder's or meeting tool's file name.
std::optional<std::int64_t> date_from_file_name(std::string_view name);

// "%Y-%m-%d" with a four-digit year and two-digit month and day, nothing before or after.
std::optional<CivilDate> read_iso_date(std::string_view s);

}  // namespace vesko::import
