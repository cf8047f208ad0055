/*
 * Pins down how times and speaker names are recognised in transcript lines, with tables of input
 * and expected result. The time tables pair a text with seconds, or with no value when the reader
 * must refuse it; each loop first asserts that presence agrees, and only then compares the
 * numbers. Name checks list accepted and refused texts, and clean_speaker is compared by its exact
 * output.
 */
#include "import/timestamps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesko::import {
namespace {

struct TimeCase {
  std::string text;
  std::optional<double> seconds;
};

TEST(ReadTimestamp, ClockReadingsAndWhatIsRefused) {
  // Without hours the minutes may pass 59: 125:00 is 125 * 60 = 7500 seconds. With hours they may
  // not, so 1:60:00 is refused. A fraction follows a point or a comma and has one to six digits.
  const TimeCase cases[] = {
      {"1:02", 62},
      {"01:02:03", 3723},
      {"1:02:03,5", 3723.5},
      {"125:00", 7500},
      {"999:59", 59999},
      {"1:02.123456", 62.123456},
      {"0:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"1000:00", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1:02.", std::nullopt},
      {"1:02.1234567", std::nullopt},
      {" 1:02", std::nullopt},
      {"-1:02", std::nullopt},
      {"1:002", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"١:٠٢", std::nullopt},  // digits of other scripts are not digits here
  };
  for (const auto& c : cases) {
    auto got = read_timestamp(c.text);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.text;
    }
  }
}

TEST(SplitLeadingTimestamp, BareAndBracketedTimes) {
  struct Case {
    std::string line;
    std::optional<double> start;
    std::string rest;
  };
  // The closing bracket need not match the opening one, but a missing one refuses the line. Dashes
  // and spaces after the time are dropped, even several, as in "- - Carol".
  const Case cases[] = {
      {"[00:01:02] Alice: hi", 62, "Alice: hi"},
      {"(1:02) \u2013 Bob", 62, "Bob"},
      {"[1:02) x", 62, "x"},
      {"  1:02 - - Carol", 62, "Carol"},
      {"1:02", 62, ""},
      {"[1:02 x", std::nullopt, ""},
      {"Alice 1:02", std::nullopt, ""},
      {"[] x", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = split_leading_timestamp(c.line);
    ASSERT_EQ(got.has_value(), c.start.has_value()) << c.line;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->first, *c.start) << c.line;
    EXPECT_EQ(got->second, c.rest) << c.line;
  }
}

TEST(ReadTimeMark, TimestampsAndTimesInWords) {
  // Units add up: 1 hr 30 mins is 3600 + 1800 = 5400. A bare number refuses the whole text, even
  // after a valid part, as in "1 hour 2".
  const TimeCase cases[] = {
      {"[00:05]", 5},
      {"((1:02))", 62},
      {"1 hr 30 mins", 5400},
      {"2 minutes, 3 seconds", 123},
      {"(5 min)", 300},
      {"1 Hour, 2 Minutes, 3 Secs", 3723},
      {"1 hour 2", std::nullopt},
      {"1000 sec", std::nullopt},
      {"5", std::nullopt},
      {"two minutes", std::nullopt},
      {"5 days", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_time_mark(c.text);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds) << c.text;
    }
  }
}

TEST(IsSpeakerName, NamesAndWhatOnlyLooksLikeThem) {
  const std::string names[] = {
      "Alice Smith",    "Speaker 1", "Dr. Ada Lovelace", "Ludwig van Beethoven",
      "John Smith Jr.", "Alice:",    "Action Items",     "\u738b\u5c0f\u660e",
      "\"Bob\"",        "@Carol",    "Zo\u00eb",         "Bob & Alice",
  };
  for (const auto& n : names) EXPECT_TRUE(is_speaker_name(n)) << n;

  const std::string not_names[] = {
      "alice",
      "Summary",
      "Note:",
      "x://y",
      "Hello there.",
      "One Two Three Four Five Six",
      std::string(51, 'A'),
      "",
      ":::",
      "Alice\tSmith",
      "\"\"",

      "OVERVIEW",
  };
  for (const auto& n : not_names) EXPECT_FALSE(is_speaker_name(n)) << n;
  // With the 51-letter refusal above, this fixes the length limit at exactly 50.
  EXPECT_TRUE(is_speaker_name(std::string(50, 'A')));
}

TEST(CleanSpeaker, StoredForm) {
  // Surrounding marks go and inner runs of spaces shrink to one; a name of marks alone becomes
  // empty, and 70 letters are cut to 60.
  const std::pair<std::string, std::string> cases[] = {
      {"**Alice  Smith**:", "Alice Smith"},
      {"[Bob]", "Bob"},
      {"--", ""},
      {"\u2014 Carol \u2013", "Carol"},
      {std::string(70, 'x'), std::string(60, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_speaker(in), out) << in;
}

}  // namespace
}  // namespace vesko::import
