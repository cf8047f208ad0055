/*
 * Checks how dates are found in transcript lines, file names and single words, and turned into
 * milliseconds since the epoch. Expected local moments come from winter_ms and summer_ms, which
 * subtract a fixed offset from UTC and so don't depend on the zone rules being tested. Tests that
 * convert local time run in DatesTest, whose SetUp must set the zone first; DateWords compares
 * plain numbers and needs no zone.
 */
#include "import/transcript_dates.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace vesko::import {
namespace {

using testing::summer_ms;
using testing::utc_ms;
using testing::winter_ms;

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_berlin_time(); }
};

struct DateCase {
  std::string text;
  std::optional<std::int64_t> ms;
};

void expect_dates(const std::vector<DateCase>& cases,
                  std::optional<std::int64_t> (*read)(std::string_view)) {
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.ms) << c.text;
}

TEST_F(DatesTest, DateLines) {
  // winter_ms and summer_ms default to 12:00, so a case without a time expects noon. An hour out
  // of range falls back the same way: 25:00 still gives January 5 at noon. An impossible date such
  // as Feb 30 gives nothing.
  expect_dates(
      {
          {"Meeting notes, January 5th, 2024 at 10:30 AM", winter_ms(2024, 1, 5, 10, 30)},
          {"Date: 2024-01-05", winter_ms(2024, 1, 5)},
          {"2024/01/05 9:05pm", winter_ms(2024, 1, 5, 21, 5)},
          {"2024-01-05T14:30:00", winter_ms(2024, 1, 5, 14, 30)},
          {"2024-07-05T 14:30", summer_ms(2024, 7, 5, 14, 30)},
          {"5 Jan 2024", winter_ms(2024, 1, 5)},
          {"Monday, 12 March 1989", std::nullopt},
          {"Feb 30 2024", std::nullopt},
          {"Jan 5 2024 12:15 am", winter_ms(2024, 1, 5, 0, 15)},
          {"Jan 5 2024 12:15 pm", winter_ms(2024, 1, 5, 12, 15)},
          {"Jan 5 2024 25:00", winter_ms(2024, 1, 5)},
          {"Sept. 3rd, 2023", summer_ms(2023, 9, 3)},
          {"Standup | 2024-01-05 | notes", winter_ms(2024, 1, 5)},
          {"1989-05-01", summer_ms(1989, 5, 1)},  // the ISO form has no lower year bound
          {"no date here", std::nullopt},
          // The first date decides, even when its time does not exist.
          {"2024-03-31 02:30 and 2024-04-02", std::nullopt},
      },
      read_date_line);
}

TEST_F(DatesTest, ClockChangesInLocalTime) {
  // Skipped when clocks go forward; the earlier of the two when they go back.
  EXPECT_EQ(local_time_ms({2024, 3, 31}, ClockTime{2, 30}), std::nullopt);
  EXPECT_EQ(local_time_ms({2024, 3, 31}, ClockTime{3, 0}), summer_ms(2024, 3, 31, 3, 0));
  // 02:30 happens twice this night, first at UTC+2 and then at UTC+1; the first is 00:30 UTC.
  EXPECT_EQ(local_time_ms({2024, 10, 27}, ClockTime{2, 30}), utc_ms(2024, 10, 27, 0, 30));
  // With no clock time noon is used, which is after the change and so in winter time.
  EXPECT_EQ(local_time_ms({2024, 10, 27}, std::nullopt), winter_ms(2024, 10, 27));
}

TEST(DateWords, MonthsNumbersAndClockTimes) {
  // Short and full names count in upper or lower case, and so does "sept"; a partial word such as
  // "Janu" does not.
  const std::pair<std::string, std::optional<unsigned>> months[] = {
      {"Jan.", 1},          {"JANUARY", 1},         {"5-May", 5},          {"sept", 9},
      {"Ja", std::nullopt}, {"Janu", std::nullopt}, {"Mai", std::nullopt},
  };
  for (const auto& [w, m] : months) EXPECT_EQ(read_month(w), m) << w;

  const std::pair<std::string, std::optional<unsigned>> numbers[] = {
      {"21st,", 21},         {"2nd", 2},           {"(2024)", 2024}, {"12345", std::nullopt},
      {"1ST", std::nullopt}, {"th", std::nullopt},
  };
  for (const auto& [w, n] : numbers) EXPECT_EQ(read_number_word(w), n) << w;

  struct Clock {
    std::vector<std::string_view> words;
    std::optional<std::pair<unsigned, unsigned>> time;
  };
  // Seconds are dropped and 12:00AM is hour 0. A reading out of range is passed over for the next
  // word, so 24:00 then 7:15 gives 7:15, while a time in the fifth word is not reached.
  const Clock clocks[] = {
      {{"10:30", "pm"}, std::pair{22u, 30u}},
      {{"10:30pm"}, std::pair{22u, 30u}},
      {{"at", "9:5"}, std::pair{9u, 5u}},
      {{"10:30:45"}, std::pair{10u, 30u}},
      {{"12:00AM"}, std::pair{0u, 0u}},
      {{"10", "am"}, std::nullopt},
      {{"a", "b", "c", "d", "10:30"}, std::nullopt},
      {{"24:00", "7:15"}, std::pair{7u, 15u}},
  };
  for (const auto& c : clocks) {
    auto got = read_clock_time(c.words);
    ASSERT_EQ(got.has_value(), c.time.has_value()) << c.words.front();
    if (got) {
      EXPECT_EQ(std::pair(got->hour, got->minute), *c.time) << c.words.front();
    }
  }
}

TEST_F(DatesTest, FileNames) {
  // A GMT prefix makes the stamp UTC; without it the stamp is Berlin time, so 10:30 on January 5
  // is 09:30 UTC. A refused stamp need not end the search: the 1980 one gives way to the later
  // 2024-01-05.
  expect_dates(
      {
          {"GMT20240105-103000_Recording.m4a", utc_ms(2024, 1, 5, 10, 30)},
          {"20240105_103000.wav", winter_ms(2024, 1, 5, 10, 30)},
          {"Call 20240705-091500.m4a", summer_ms(2024, 7, 5, 9, 15)},
          {"20241305_103000.wav", std::nullopt},
          {"x20240105-103000", std::nullopt},
          {"19800105_103000 and 2024-01-05 notes.txt", winter_ms(2024, 1, 5)},
          {"Standup 2024-01-05.txt", winter_ms(2024, 1, 5)},
          {"Standup (2024_01_05).txt", winter_ms(2024, 1, 5)},
          {"Standup_2024_01_05.txt", std::nullopt},  // one piece, not starting with the date
          {"120240105-103000.wav", std::nullopt},    // a digit before the stamp
          {"20240331_023000.wav", std::nullopt},     // a time the clocks skip
          {"notes.txt", std::nullopt},
      },
      date_from_file_name);
}

}  // namespace
}  // namespace vesko::import
