// The small texts every reply uses, the local-time forms, and the size limit's trimming.
#include "mcp/replies.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "base/text.h"
#include "mcp/dates.h"
#include "mcp/fit.h"
#include "mcp_fixture.h"

namespace vesko::mcp::testing {
namespace {

// Runs the test in one time zone and puts the old one back.
class InZone {
 public:
  explicit InZone(const char* tz) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the environment changes.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library may keep the zone it read earlier, so a changed TZ is sure to count only after
    // tzset.
    tzset();
  }
  ~InZone() {
    // An absent TZ and an empty one are different settings, so a variable that wasn't there is
    // removed again rather than set to "".
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Holds no value when TZ wasn't set at construction.
  std::optional<std::string> old_;
};

TEST(Replies, ClockAndMinutes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Clock {
    double s;
    std::string text;
  };
  // Fractions are dropped, not rounded: 59.9 stays 0:59, and 3725.9 is 1 hour, 2 minutes and 5
  // seconds. The hour field appears from 3600 on, and minutes then take two digits. Negative and
  // NaN times read as zero.
  for (const Clock& c : std::vector<Clock>{{5, "0:05"},
                                           {65, "1:05"},
                                           {59.9, "0:59"},
                                           {3599, "59:59"},
                                           {3600, "1:00:00"},
                                           {3725.9, "1:02:05"},
                                           {-4, "0:00"},
                                           {nan, "0:00"}})
    EXPECT_EQ(clock_text(c.s), c.text) << c.s;
  struct Minutes {
    double s;
    std::uint64_t m;
  };
  // Minutes round to the nearest, halves up: 89 / 60 is 1.48 and gives 1, 90 / 60 is 1.5 and gives
  // 2. The result is unsigned, so negative and NaN lengths have to end as 0.
  for (const Minutes& c : std::vector<Minutes>{{89, 1}, {90, 2}, {29, 0}, {-60, 0}, {nan, 0}})
    EXPECT_EQ(whole_minutes(c.s), c.m) << c.s;
}

TEST(Replies, CutsCountCharactersNotBytes) {
  std::string text = "h\xC3\xA9llo";  // 5 characters, 6 bytes
  EXPECT_EQ(cut_chars(text, 5), std::make_pair(text, false));
  // The second character takes two bytes, so a cut after two characters keeps three bytes. The
  // flag tells whether anything was dropped.
  EXPECT_EQ(cut_chars(text, 2), std::make_pair(std::string("h\xC3\xA9"), true));
}

TEST(Replies, TitlesAndSpeakers) {
  Note n;
  // A title of spaces counts as none. The summary's title is the next choice, trimmed, and
  // "(untitled)" the last. A real title of the note's own beats the summary's and is cut to 300
  // characters.
  n.title = "  ";
  EXPECT_EQ(tool_note_title(n), "(untitled)");
  n.summary = NoteSummary{};
  n.summary->title = " From the summary ";
  EXPECT_EQ(tool_note_title(n), "From the summary");
  n.title = std::string(301, 'x');
  EXPECT_EQ(tool_note_title(n), std::string(300, 'x'));

  Note talk;
  // The turns go Al, Bo, Al, Bo. Each name is listed once, in order of first appearance; a turn
  // with no speaker adds nothing, while an empty name is kept.
  for (int i = 0; i < 4; ++i) talk.segments.push_back(turn(i % 2 ? "Bo" : "Al", "hi"));
  talk.segments.push_back(turn(std::nullopt, "who"));
  talk.segments.push_back(turn("", "empty is a name"));
  EXPECT_EQ(note_speakers(talk), (std::vector<std::string>{"Al", "Bo", ""}));
  Note crowd;
  // Forty different names show that the list stops at 30.
  for (int i = 0; i < 40; ++i) crowd.segments.push_back(turn("S" + std::to_string(i), "x"));
  EXPECT_EQ(note_speakers(crowd).size(), 30u);
}

TEST(Replies, LocalTimeTextCarriesTheOffset) {
  // New York is five hours behind UTC in December, so this instant is 14:30 UTC.
  InZone zone("America/New_York");
  EXPECT_EQ(local_time_text(1797258600000), "2026-12-14T09:30:00-05:00");
  // Both zone objects live to the end of the test and are destroyed in reverse order: this one
  // puts New York back, then the first restores the original setting.
  InZone utc("UTC");
  EXPECT_EQ(local_time_text(0), "1970-01-01T00:00:00+00:00");
  // The largest value is some 292 million years away and gives an empty text instead of a date.
  EXPECT_EQ(local_time_text(std::numeric_limits<std::int64_t>::max()), "");
}

TEST(Dates, ToolDateForms) {
  InZone zone("America/New_York");
  struct Case {
    std::string text;
    bool end;
    std::int64_t ms;
  };
  // The end flag matters for a date alone: midnight of the 14th becomes midnight of the 15th,
  // 86,400,000 ms later. The fourth case also sets it, but has a time of day and keeps its exact
  // instant, the same one as 09:30 UTC.
  const std::vector<Case> ok = {
      {"2026-12-14", false, 1797224400000},
      {"  2026-12-14 ", true, 1797310800000},  // a date alone as an end runs to the next midnight
      {"2026-12-14T09:30:00Z", false, 1797240600000},
      {"2026-12-14T04:30:00-05:00", true, 1797240600000},
      {"2026-12-14T09:30:00", false, 1797258600000},  // no offset: local time
      // Clocks turned back: 01:30 happens twice, the earlier one counts.
      {"2026-11-01T01:30:00", false, 1793511000000},
  };
  for (const auto& c : ok) {
    auto r = parse_tool_date(c.text, c.end);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.ms) << c.text;
  }
  // These are a wrong order of parts, a day February lacks, an hour past 23, a time without
  // seconds, and a local time that New York's clocks skipped on 8 March 2026. The message quotes
  // the text with its outer spaces trimmed.
  for (const char* bad : {"14/12/2026", "2026-02-30", "2026-12-14T25:00:00", "2026-12-14T09:30",
                          " 2026-03-08T02:30:00 "})
    EXPECT_EQ(parse_tool_date(bad, false).error(),
              "\"" + std::string(trim_white_space(bad)) +
                  "\" isn't a date. Use 2026-12-14 or 2026-12-14T09:30:00-05:00.")
        << bad;
}

TEST(Dates, MidnightInAClockGapBecomesOneOClock) {
  // São Paulo turned its clocks forward at midnight on 2018-11-04.
  InZone zone("America/Sao_Paulo");
  // A date alone still works when its midnight doesn't exist and gives the first moment of that
  // day. A written-out time inside a gap is refused instead, as ToolDateForms checks.
  auto r = parse_tool_date("2018-11-04", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(local_time_text(*r), "2018-11-04T01:00:00-02:00");
}

// A reply object of `n` strings of `size` ASCII characters each under "items".
json::Value list_of(std::size_t n, std::size_t size) {
  Value::Array items;
  for (std::size_t i = 0; i < n; ++i) items.emplace_back(std::string(size, 'a'));
  return Obj().add("items", std::move(items)).take();
}

TEST(Fit, TrimsTheHeaviestArrayUntilItFits) {
  // {"items":[...]} is 12 characters around the elements.
  json::Value exact = list_of(1, kMaxToolChars - 12 - 2);
  // The string loses 12 characters for the wrapping and 2 for its quotes, so the reply has exactly
  // kMaxToolChars. The limit is inclusive, and an untrimmed reply carries no marker.
  EXPECT_EQ(char_count(fit_tool_result(exact)), kMaxToolChars);
  EXPECT_EQ(fit_tool_result(exact).find("output_cut"), std::string::npos);

  json::Value over = list_of(2, 50000);
  json::Value fitted = parse_value(fit_tool_result(over));
  EXPECT_EQ(fitted.find("items")->as_array()->size(), 1u);
  EXPECT_EQ(*fitted.find("output_cut")->as_string(), std::string(kOutputCut));

  // Elements shorter than the marker: dropping one makes room for less than the marker costs.
  json::Value small = list_of(20000, 3);  // 20000 * 6 - 1 + 12 characters
  std::string text = fit_tool_result(small);
  EXPECT_LE(char_count(text), kMaxToolChars);
  json::Value back = parse_value(text);
  // With k elements kept, the list takes 6k - 1 characters, since the last one has no comma.
  // Solving for the largest k that fits shows that trimming stops as soon as it can and drops no
  // element too many.
  const std::size_t kept = back.find("items")->as_array()->size();
  // {"items":[...],"output_cut":"..."}: 12 + 16 + the marker around k elements of 6 - 1.
  EXPECT_EQ(kept, (kMaxToolChars - 12 - 16 - kOutputCut.size() + 1) / 6);

  // With no array to shorten, the whole reply is replaced by an error object rather than cut in
  // the middle of its text.
  json::Value plain = Obj().add("text", std::string(kMaxToolChars, 'x')).take();
  EXPECT_EQ(fit_tool_result(plain),
            R"({"error":"That result is too large to return. Ask for less."})");
  // An empty array has nothing to drop, so it helps no more than having none.
  json::Value empty_list =
      Obj().add("text", std::string(kMaxToolChars, 'x')).add("list", Value::Array{}).take();
  EXPECT_EQ(fit_tool_result(empty_list),
            R"({"error":"That result is too large to return. Ask for less."})");
}

// The trimming as first described: write the whole reply again after every dropped element.
std::string fit_by_rewriting(json::Value v) {
  // This is the slow but simple reference for fit_tool_result: it measures real output after each
  // step. It takes its own copy of the value, so the caller's reply stays whole.
  std::string text = write_sorted(v);
  while (char_count(text) > kMaxToolChars) {
    // The heaviest array is looked up again after each drop, because the last drop may have made
    // another one the heaviest.
    auto pointer = largest_array_pointer(v);
    if (!pointer) return "too large";
    auto* a = std::get_if<Value::Array>(&resolve_pointer(v, *pointer)->data());
    // Elements go from the back, so the head of a list survives.
    a->pop_back();
    // The marker goes in at the first drop, so the next measurement already counts its length.
    if (v.is_object()) v.set("output_cut", std::string(kOutputCut));
    text = write_sorted(v);
  }
  return text;
}

TEST(Fit, NestedListsTrimLikeRewritingTheWholeReply) {
  // Notes holding speaker lists, beside a list of to-dos: the outer list weighs the inner ones.
  Value::Array notes;
  // Notes carry 1 to 5 speaker names of 300 to 448 characters and a text of 900 to 1,407, each
  // text ending in a two-byte character so that byte and character counts differ.
  for (int i = 0; i < 40; ++i) {
    Value::Array speakers;
    for (int s = 0; s < 1 + i % 5; ++s) speakers.emplace_back(std::string(300 + 37 * s, 'p'));
    notes.push_back(Obj()
                        .add("speakers", std::move(speakers))
                        .add("text", std::string(900 + 13 * i, 'n') + "\xC3\xA9")
                        .take());
  }
  Value::Array todos;
  for (int i = 0; i < 30; ++i) todos.emplace_back(std::string(700 + 11 * i, 't'));
  json::Value reply = Obj().add("notes", std::move(notes)).add("todos", std::move(todos)).take();
  // Computed from a copy, so fit_tool_result below starts from the same untrimmed reply.
  std::string expected = fit_by_rewriting(reply);
  // Guards the test's own data: a note here weighs about 3,300 characters at most, so an excess of
  // 10,000 takes several drops.
  ASSERT_GT(char_count(write_sorted(reply)), kMaxToolChars + 10000);
  EXPECT_EQ(fit_tool_result(reply), expected);
}

TEST(Fit, ChoosesByBytesAndBreaksTiesByKeyOrder) {
  auto strings = [](std::size_t n, std::size_t bytes) {
    // Here bytes is the written size of one string, its two quotes included, hence the 2 taken
    // off.
    Value::Array a;
    for (std::size_t i = 0; i < n; ++i) a.emplace_back(std::string(bytes - 2, 'x'));
    return Value(std::move(a));
  };
  // Weight decides, not the number of elements: 2 * 20 bytes under "a" beat 3 * 10 under "b".
  json::Value v = Obj().add("b", strings(3, 10)).add("a", strings(2, 20)).take();
  EXPECT_EQ(largest_array_pointer(v), "/a");
  // Both lists hold 40 bytes of elements. "a" is chosen although "b" was added first.
  json::Value tie = Obj().add("b", strings(2, 20)).add("a", strings(4, 10)).take();
  EXPECT_EQ(largest_array_pointer(tie), "/a");
  // "é" is one character but two bytes: bytes decide which list is heaviest.
  json::Value wide = Obj()
                         .add("a", Value::Array{Value(std::string(3, 'x'))})
                         .add("b", Value::Array{Value("\xC3\xA9\xC3\xA9")})
                         .take();
  // With quotes, "xxx" is 5 bytes and 5 characters, while "éé" is 6 bytes but 4 characters.
  // Counting characters would pick /a.
  EXPECT_EQ(largest_array_pointer(wide), "/b");
  // JSON Pointer writes "~" as ~0 and "/" as ~1 inside a key, so "x/y~z" becomes x~1y~0z.
  // resolve_pointer has to undo that to find the same list.
  json::Value nested = Obj().add("x/y~z", Obj().add("list", strings(2, 20)).take()).take();
  EXPECT_EQ(largest_array_pointer(nested), "/x~1y~0z/list");
  ASSERT_NE(resolve_pointer(nested, "/x~1y~0z/list"), nullptr);
  EXPECT_EQ(largest_array_pointer(Obj().add("e", Value::Array{}).take()), std::nullopt);
}

}  // namespace
}  // namespace vesko::mcp::testing
