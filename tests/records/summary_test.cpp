/*
 * Checks the stored parts of a note: summaries, transcript segments, bookmarks, lists of strings
 * and the record of what was seen. Most tests send a table of inputs through expect_reads_as,
 * which parses, writes again and compares text. The others call the list functions, such as
 * read_segments and write_segments, directly, and one covers the heading text used when a summary
 * has none. Together they fix which keys may be missing, which may be null, and which are left out
 * when written.
 */
#include "records/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "round_trip.h"

namespace vesko {
namespace {

using testing::ReadCase;

// style, sections and actions_heading are written only when they hold something: an empty style,
// an empty list and a null heading all vanish, while a heading of three spaces stays. Null is
// refused for style and key_points, although both may be left out. The positional form may stop
// early: ["general","T"] fills style and title, and the other fields take their defaults.
TEST(NoteSummary, ReadsAndWritesBack) {
  const ReadCase cases[] = {
      {"empty object: defaults, optional keys left out", "{}",
       R"({"title":"","summary":"","key_points":[],"action_items":[],"suggested_tags":[]})"},
      {"style, sections and heading present",
       R"({"style":"interview","title":"T","summary":"S","key_points":["a"],)"
       R"("action_items":[{"task":"x","owner":"Ann","due":"Fri"}],"suggested_tags":["t"],)"
       R"("sections":[{"heading":"Q","items":[{"text":"q1","at":12},{"text":"q2"}]}],)"
       R"("actions_heading":"Next steps"})",
       R"({"style":"interview","title":"T","summary":"S","key_points":["a"],)"
       R"("action_items":[{"task":"x","owner":"Ann","due":"Fri"}],"suggested_tags":["t"],)"
       R"("sections":[{"heading":"Q","items":[{"text":"q1","at":12.0},{"text":"q2"}]}],)"
       R"("actions_heading":"Next steps"})"},
      {"empty style and sections, null heading are left out",
       R"({"style":"","sections":[],"actions_heading":null,"title":"T"})",
       R"({"title":"T","summary":"","key_points":[],"action_items":[],"suggested_tags":[]})"},
      {"a blank heading is still a heading", R"({"actions_heading":"   "})",
       R"({"title":"","summary":"","key_points":[],"action_items":[],"suggested_tags":[],)"
       R"("actions_heading":"   "})"},
      {"action item with only a task", R"({"action_items":[{"task":"call"}]})",
       R"({"title":"","summary":"","key_points":[],)"
       R"("action_items":[{"task":"call","owner":null,"due":null}],"suggested_tags":[]})"},
      {"section item with a null time", R"({"sections":[{"items":[{"text":"a","at":null}]}]})",
       R"({"title":"","summary":"","key_points":[],"action_items":[],"suggested_tags":[],)"
       R"("sections":[{"heading":"","items":[{"text":"a"}]}]})"},
      {"unknown keys are skipped, whatever they hold",
       R"({"title":"T","mood":{"a":[1,{"b":null}]},"summary":"S"})",
       R"({"title":"T","summary":"S","key_points":[],"action_items":[],"suggested_tags":[]})"},
      {"keys are matched by case", R"({"Title":"T"})",
       R"({"title":"","summary":"","key_points":[],"action_items":[],"suggested_tags":[]})"},
      {"positional form", R"(["general","T"])",
       R"({"style":"general","title":"T","summary":"","key_points":[],"action_items":[],)"
       R"("suggested_tags":[]})"},
      {"null style", R"({"style":null})",
       "! invalid type: null, expected a string at line 1 column 13"},
      {"null key points", R"({"key_points":null})",
       "! invalid type: null, expected a sequence at line 1 column 18"},
      {"key given twice", R"({"title":"a","title":"b"})",
       "! duplicate field `title` at line 1 column 20"},
      {"bad element inside a section", R"({"sections":[{"items":[{"text":5}]}]})",
       "! invalid type: integer `5`, expected a string at line 1 column 32"},
      {"text after the value", R"({} {})", "! trailing characters at line 1 column 4"},
      {"not an object", R"("summary")",
       "! invalid type: string \"summary\", expected struct NoteSummary at line 1 column 9"},
  };
  // Each call reports on its own, so one failing case does not keep the later ones from running.
  for (const auto& c : cases) testing::expect_reads_as<NoteSummary>(c);
}

// The fallback belongs to reading the heading text, not to storage: the table above shows a blank
// heading written back unchanged. Blank covers Unicode white space too. U+3000 is the ideographic
// space and U+00A0 the no-break space, and a check for ASCII spaces alone would let both through
// as a heading.
TEST(NoteSummary, ActionsHeadingFallsBackWhenBlank) {
  NoteSummary s;
  EXPECT_EQ(actions_heading_text(s), "Action items");
  s.actions_heading = " \t ";
  EXPECT_EQ(actions_heading_text(s), "Action items");
  s.actions_heading = "\u3000\u00a0";
  EXPECT_EQ(actions_heading_text(s), "Action items");
  s.actions_heading = "Next steps";
  EXPECT_EQ(actions_heading_text(s), "Next steps");
}

// Unlike a summary, a segment needs its full length in positional form: [null,1] stops at 2 of 4
// elements and fails. A fifth element fails as well, at the element itself (column 15) and not at
// the comma before it. When several required keys are missing, the first in field order is named,
// so {"text":"x"} reports start and not end.
TEST(Segment, ReadsAndWritesBack) {
  const ReadCase cases[] = {
      {"without speaker", R"({"start":12,"end":13.5,"text":"hi"})",
       R"({"speaker":null,"start":12.0,"end":13.5,"text":"hi"})"},
      {"with speaker, keys in any order", R"({"text":"hi","end":2,"start":1,"speaker":"Ann"})",
       R"({"speaker":"Ann","start":1.0,"end":2.0,"text":"hi"})"},
      {"exponent and fraction", R"({"start":1.5e1,"end":0.1,"text":""})",
       R"({"speaker":null,"start":15.0,"end":0.1,"text":""})"},
      {"positional form", R"([null,1,2,"t"])",
       R"({"speaker":null,"start":1.0,"end":2.0,"text":"t"})"},
      {"no text", R"({"start":1,"end":2})", "! missing field `text` at line 1 column 19"},
      {"several required keys missing: start first", R"({"text":"x"})",
       "! missing field `start` at line 1 column 12"},
      {"null start", R"({"start":null,"end":2,"text":"x"})",
       "! invalid type: null, expected f64 at line 1 column 13"},
      {"short positional form", R"([null,1])",
       "! invalid length 2, expected struct Segment with 4 elements at line 1 column 8"},
      {"long positional form", R"([null,1,2,"t",5])", "! trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) testing::expect_reads_as<Segment>(c);
}

// The first segment is complete, but the result is still a failure, with no partial list. Column
// 51 is the closing brace of the second segment, where its missing text becomes certain.
TEST(Segment, OneBadTurnFailsTheWholeTranscript) {
  auto r = read_segments(R"([{"start":0,"end":1,"text":"a"},{"start":1,"end":2}])");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `text` at line 1 column 51");
  EXPECT_EQ(read_segments("null").error(),
            "invalid type: null, expected a sequence at line 1 column 4");
}

// A time that is not finite must never make the stored transcript unreadable: the store would
// then load it as empty and save it back empty.
TEST(Segment, NonFiniteTimesAreWrittenAsZeroAndReadBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Puts NaN, plus infinity and minus infinity in turn into start or end, each beside a finite
  // time, to show that only the bad value is replaced.
  std::vector<Segment> transcript = {
      {"Ann", nan, 1.5, "first"}, {std::nullopt, 2, inf, "second"}, {"Bo", -inf, 3, "third"}};
  std::string text = write_segments(transcript);
  // Zero is used here, whereas a dictation's length that is not finite is written as null. A
  // segment's times are required numbers, and the "null start" case above shows that the reader
  // refuses null for them.
  EXPECT_EQ(text, R"([{"speaker":"Ann","start":0.0,"end":1.5,"text":"first"},)"
                  R"({"speaker":null,"start":2.0,"end":0.0,"text":"second"},)"
                  R"({"speaker":"Bo","start":0.0,"end":3.0,"text":"third"}])");
  auto back = read_segments(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Stops the test before the indexing below if the list came back short.
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[1].text, "second");
  EXPECT_EQ((*back)[2].speaker, "Bo");
}

// The id is an unsigned 32-bit number: 4294967295 is the largest that reads, and 4294967296 and -1
// are both refused as invalid values. A float is refused by its form, so 3.0 fails though it is
// whole, while a whole number is accepted for at and written back as 12.0.
TEST(Bookmark, ReadsAndWritesBack) {
  const ReadCase cases[] = {
      {"without label", R"({"id":3,"at":12})", R"({"id":3,"at":12.0,"label":""})"},
      {"with label", R"({"label":"intro","at":0.5,"id":4294967295})",
       R"({"id":4294967295,"at":0.5,"label":"intro"})"},
      {"id written as a float", R"({"id":3.0,"at":1})",
       "! invalid type: floating point `3.0`, expected u32 at line 1 column 9"},
      {"negative id", R"({"id":-1,"at":1})",
       "! invalid value: integer `-1`, expected u32 at line 1 column 8"},
      {"id past 32 bits", R"({"id":4294967296,"at":1})",
       "! invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {"both required keys missing: id first", R"({"label":"x"})",
       "! missing field `id` at line 1 column 13"},
      {"null label", R"({"id":1,"at":1,"label":null})",
       "! invalid type: null, expected a string at line 1 column 27"},
  };
  for (const auto& c : cases) testing::expect_reads_as<Bookmark>(c);
}

TEST(Columns, ListsReadAndWrite) {
  EXPECT_EQ(write_bookmarks({}), "[]");
  EXPECT_EQ(write_segments({}), "[]");
  // White space around the list is accepted on reading and does not come back on writing.
  auto tags = read_strings(R"( ["a", "b c"] )");
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(write_strings(*tags), R"(["a","b c"])");
  EXPECT_EQ(read_strings(R"(["a",1])").error(),
            "invalid type: integer `1`, expected a string at line 1 column 6");
  auto marks = read_bookmarks(R"([{"id":1,"at":2,"label":"x"}])");
  ASSERT_TRUE(marks.ok());
  EXPECT_EQ(write_bookmarks(*marks), R"([{"id":1,"at":2.0,"label":"x"}])");
}

// An absent version is written as null, not left out. Input that isn't JSON at all fails at its
// first character.
TEST(Seen, ReadsAndWritesBack) {
  const ReadCase cases[] = {
      {"nothing seen", "{}", R"({"whats_new_seen":null})"},
      {"a version", R"({"whats_new_seen":"0.9.0"})", R"({"whats_new_seen":"0.9.0"})"},
      {"not JSON", "whats new", "! expected value at line 1 column 1"},
  };
  for (const auto& c : cases) testing::expect_reads_as<Seen>(c);
}

}  // namespace
}  // namespace vesko
