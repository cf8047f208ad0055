// Dates in transcripts and file names. Hand-written: the loose forms people type ("Sept. 3rd,
// 2023 at 9:05pm") are beyond what the date-parsing libraries read.
#include "import/transcript_dates.h"

#include <time.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "base/text.h"
#include "import/text_scan.h"
#include "store/text_rules.h"
#include "store/words.h"

namespace vesko::import {

namespace {

// Finds a date, with a time of day if there is one, in a line of text or a file name and turns it
// into milliseconds since 1970-01-01 UTC. Text is cut into words, which are read as numbers, month
// names and clock times, and a date is tested with is_real_date before it is converted.
// local_time_ms converts through the C library's time zone; a file name stamp directly after "GMT"
// skips it and counts as UTC. No results are kept between calls.
bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table, so it must be 1 to 12; is_real_date tests the month before it calls
// this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Offset from UTC, in seconds, that the local zone applies at moment `t`.
std::optional<long> local_offset(std::int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  // localtime_r gives null when the year does not fit in the int of struct tm.
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// The first ten bytes of a word; the whole word when it is shorter or when ten bytes would end
// inside a character.
std::string_view head10(std::string_view word) {
  // A word returned whole here is not ten bytes long, so read_iso_date refuses it.
  if (word.size() < 10) return word;
  if (word.size() > 10 && (static_cast<unsigned char>(word[10]) & 0xC0) == 0x80) return word;
  return word.substr(0, 10);
}

std::string slashes_to_dashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '-';
  return out;
}

bool is_date_separator(char32_t c) {
  // Dashes, slashes and colons are not separators, so "2024-01-05" and "10:30" stay single words.
  return is_white_space(c) || c == '(' || c == ')' || c == ',' || c == '|' || c == 0xB7;
}

std::vector<std::string_view> date_words(std::string_view line) {
  return store::split_pieces(line, is_date_separator);
}

std::optional<unsigned> unsigned_decimal(std::string_view s) {
  // Nine digits at most keep the value below 1,000,000,000, which fits a 32-bit unsigned. Signs
  // and spaces are refused as well, which read_iso_date relies on.
  if (s.empty() || s.size() > 9 || !all_ascii_digits(s)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// The two tests are separate because date_from_file_name treats them differently: an impossible
// date or time ends its search, while a year outside the range only makes it look further.
struct Stamp {
  CivilDate date;
  unsigned hour, minute, second;
  bool valid() const { return is_real_date(date) && hour <= 23 && minute <= 59 && second <= 59; }
  bool in_range() const { return date.year >= 1990 && date.year <= 2100; }
};

// "YYYYMMDD-HHMMSS" (or "_") at `pos`, with at least one byte of the name after it.
std::optional<Stamp> stamp_at(std::string_view name, std::size_t pos) {
  if (pos + 15 >= name.size()) return std::nullopt;
  std::string_view s = name.substr(pos, 15);
  if (!all_ascii_digits(s.substr(0, 8)) || (s[8] != '-' && s[8] != '_') ||
      !all_ascii_digits(s.substr(9, 6)))
    return std::nullopt;
  // Every position read here was tested for digits above, so unsigned_decimal has a value to
  // dereference.
  auto n = [&](std::size_t at, std::size_t len) { return *unsigned_decimal(s.substr(at, len)); };
  return Stamp{{n(0, 4), n(4, 2), n(6, 2)}, n(9, 2), n(11, 2), n(13, 2)};
}

}  // namespace

bool is_real_date(const CivilDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

// Howard Hinnant's days_from_civil.
std::int64_t days_from_civil(const CivilDate& d) {
  // Years are counted from March, which puts the leap day at the very end. 2024-01-05 therefore
  // belongs to year 2023, with January as month 10.
  std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  // Division rounds toward zero, so negative years are shifted by 399 to round down; yoe then
  // stays within 0 to 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t m = d.month;
  // The fraction yields the days before each month counted from March: 2 / 5 = 0 for March, 155 /
  // 5 = 31 for April, 308 / 5 = 61 for May.
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2024-01-05: era 5, yoe 23, doy 310, doe 8710, so 730485 + 8710 - 719468 = 19727.
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> local_time_ms(const CivilDate& date, unsigned hour, unsigned minute,
                                          unsigned second) {
  // Years this far out would overflow the seconds below; no transcript means them.
  if (date.year < -1'000'000 || date.year > 1'000'000) return std::nullopt;
  std::int64_t wall = days_from_civil(date) * 86400 + hour * 3600 + minute * 60 + second;
  // The offsets in force a day and a half either side cover any single clock change near the
  // wall time; each candidate is kept only if the zone really shows that wall time then.
  std::optional<std::int64_t> best;
  for (std::int64_t probe : {wall - 129600, wall, wall + 129600}) {
    auto off = local_offset(probe);
    if (!off) return std::nullopt;
    std::int64_t moment = wall - *off;
    auto actual = local_offset(moment);
    // When clocks go back from UTC+2 to UTC+1 at 01:00 UTC, 02:30 passes with both offsets, and
    // 00:30 UTC wins over 01:30 UTC. When they go forward at that moment, neither candidate shows
    // 02:30 and best stays empty.
    if (actual && *actual == *off && (!best || moment < *best)) best = moment;
  }
  if (!best) return std::nullopt;
  return *best * 1000;
}

std::optional<std::int64_t> local_time_ms(const CivilDate& date, std::optional<ClockTime> time) {
  ClockTime t = time.value_or(ClockTime{12, 0});
  return local_time_ms(date, t.hour, t.minute, 0);
}

std::optional<unsigned> read_month(std::string_view word) {
  std::string_view core = strip_if(word, [](char32_t c) { return !is_alphabetic(c); });
  std::string w = store::lower(core);
  if (count_code_points(w) < 3) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kNames = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  for (unsigned i = 0; i < 12; ++i) {
    // Only the full name or exactly its first three letters match, so "janu" is refused; "sept" is
    // the one other short form, tested after the loop.
    if (w == kNames[i] || w == kNames[i].substr(0, 3)) return i + 1;
  }
  if (w == "sept") return 9;
  return std::nullopt;
}

std::optional<unsigned> read_number_word(std::string_view word) {
  std::string_view s = strip_if(word, [](char32_t c) { return !store::is_alnum(c); });
  // The ending is not matched against the number, so "21th" reads as 21 just like "21st".
  for (std::string_view suffix : {"st", "nd", "rd", "th"})
    while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  if (s.empty() || s.size() > 4 || !all_ascii_digits(s)) return std::nullopt;
  return unsigned_decimal(s);
}

std::optional<ClockTime> read_clock_time(std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size() && i < 4; ++i) {
    std::string w = store::lower(words[i]);
    std::string_view s = w;
    std::string_view suffix;
    if (s.size() > 1 && (s.ends_with("am") || s.ends_with("pm"))) {
      suffix = s.substr(s.size() - 2);
      s.remove_suffix(2);
    }
    // Drops what surrounds the time, such as the bracket in "[9:05", once am or pm has been taken
    // off the end.
    while (!s.empty() && !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == ':'))
      s.remove_prefix(1);
    while (!s.empty() && !(std::isdigit(static_cast<unsigned char>(s.back())) || s.back() == ':'))
      s.remove_suffix(1);
    std::size_t colon = s.find(':');
    if (colon == s.npos) continue;
    std::string_view after = s.substr(colon + 1);
    auto hour = unsigned_decimal(s.substr(0, colon));
    // Anything past two minute digits is ignored, so "10:30:45" gives 30 and loses its seconds.
    auto minute = unsigned_decimal(after.size() >= 3 ? after.substr(0, 2) : after);
    if (!hour || !minute) continue;
    // Declared outside the block below because suffix may keep a view into it until the hour has
    // been adjusted.
    std::string next;
    if (suffix.empty() && i + 1 < words.size()) {
      next = store::lower(words[i + 1]);
      if (next.starts_with("am") || next.starts_with("pm"))
        suffix = std::string_view(next).substr(0, 2);
    }
    unsigned h = *hour;
    // 9 pm becomes 21, 12 pm stays 12 and 12 am becomes 0. An hour already above 12 is left alone,
    // so "15:00 pm" is 15:00.
    if (suffix == "pm" && h < 12) h += 12;
    if (suffix == "am" && h == 12) h = 0;
    // An impossible time does not end the search; the next word gets its turn.
    if (h > 23 || *minute > 59) continue;
    return ClockTime{h, *minute};
  }
  return std::nullopt;
}

std::optional<CivilDate> read_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = unsigned_decimal(s.substr(0, 4));
  auto m = unsigned_decimal(s.substr(5, 2));
  auto d = unsigned_decimal(s.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  CivilDate date{*y, *m, *d};
  if (!is_real_date(date)) return std::nullopt;
  return date;
}

// Tries three forms at each word before moving to the next: year-month-day, month day year, then
// day month year. The first real date decides the result, even when local_time_ms finds no such
// moment and gives none.
std::optional<std::int64_t> read_date_line(std::string_view line) {
  std::vector<std::string_view> words = date_words(line);
  std::span<const std::string_view> all(words);
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    auto head = head10(w);
    if (auto date = read_iso_date(slashes_to_dashes(head))) {
      if (w.size() == 10) return local_time_ms(*date, read_clock_time(all.subspan(i + 1)));
      // The ten-byte head was a date and the word is not ten bytes long, so it is longer and w[10]
      // exists. In "2024-01-05T10:30" the time comes from the same word, not from those after it.
      if (w[10] == 'T') {
        std::string_view rest = w.substr(11);
        if (rest.empty()) return local_time_ms(*date, read_clock_time(all.subspan(i + 1)));
        std::array<std::string_view, 1> one = {rest};
        return local_time_ms(*date, read_clock_time(one));
      }
    }
    if (i + 2 < words.size()) {
      auto month = read_month(w);
      auto day = read_number_word(words[i + 1]);
      auto year = read_number_word(words[i + 2]);
      // The lower limit on the year keeps other numbers from completing a date: "May 5 30 people"
      // would otherwise mean the year 30.
      if (month && day && year && *year >= 1990) {
        CivilDate date{*year, *month, *day};
        if (is_real_date(date)) return local_time_ms(date, read_clock_time(all.subspan(i + 3)));
      }
      // The same three words read with day and month swapped, as in "5 January 2024"; year still
      // holds the third word.
      day = read_number_word(w);
      month = read_month(words[i + 1]);
      if (day && *day < 32 && month && year && *year >= 1990) {
        CivilDate date{*year, *month, *day};
        if (is_real_date(date)) return local_time_ms(date, read_clock_time(all.subspan(i + 3)));
      }
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> date_from_file_name(std::string_view name) {
  // stamp_at needs the 15 bytes of a stamp and one more, so shorter names go straight to the plain
  // date search below.
  if (name.size() > 15) {
    if (auto s = stamp_at(name, 0)) {
      if (!s->valid()) return std::nullopt;
      if (s->in_range()) return local_time_ms(s->date, s->hour, s->minute, s->second);
    }
    for (std::size_t pos = 1; pos + 15 < name.size(); ++pos) {
      // A stamp may not begin inside a run of digits, or the last eight digits of a longer number
      // would pass for a date.
      if (std::isdigit(static_cast<unsigned char>(name[pos - 1]))) continue;
      auto s = stamp_at(name, pos);
      if (!s) continue;
      if (!s->valid()) return std::nullopt;
      if (!s->in_range()) continue;
      // Worked out without the local zone: "GMT20240105-103000_Recording.m4a" gives 19727 days and
      // 37800 seconds, which is 1704450600000.
      if (pos >= 3 && name.substr(pos - 3, 3) == "GMT") {
        return days_from_civil(s->date) * 86'400'000 +
               (s->hour * 3600 + s->minute * 60 + s->second) * 1000LL;
      }
      return local_time_ms(s->date, s->hour, s->minute, s->second);
    }
  }

  // Without a usable stamp, look for a plain date. Turning dots, underscores and slashes into
  // dashes lets "2024.01.05" and "2024_01_05" pass read_iso_date; the date must begin a piece, but
  // may be followed by more text.
  std::string dashed(name);
  for (char& c : dashed)
    if (c == '.' || c == '_' || c == '/') c = '-';
  std::string_view rest = dashed;
  std::size_t pos = 0;
  // pos equals the size when the name ends in a separator; the last piece is then empty and the
  // loop breaks.
  while (pos <= rest.size()) {
    std::size_t cut = rest.find_first_of(" ()", pos);
    std::string_view piece = rest.substr(pos, cut == rest.npos ? rest.npos : cut - pos);
    if (piece.size() >= 10 &&
        !(piece.size() > 10 && (static_cast<unsigned char>(piece[10]) & 0xC0) == 0x80)) {
      auto date = read_iso_date(piece.substr(0, 10));
      if (date && date->year >= 1990 && date->year <= 2100) {
        // If noon does not exist on that day in the local zone, the search goes on with the next
        // piece.
        if (auto ms = local_time_ms(*date, std::nullopt)) return ms;
      }
    }
    if (cut == rest.npos) break;
    pos = cut + 1;
  }
  return std::nullopt;
}

}  // namespace vesko::import
