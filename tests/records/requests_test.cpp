/*
 * Checks what is sent to the service and what is read from it, along with the question and search
 * records handed to the pages. The same data can leave in several shapes, so the tests compare
 * exact text: some writers keep record order and null, others sort the keys or drop what is unset.
 * Replies are read through expect_reads_as, and the place of a cited passage is looked up from its
 * kind.
 */
#include "records/requests.h"

#include <gtest/gtest.h>

#include <cmath>

#include "round_trip.h"

namespace vesko {
namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Sends the same options through three writers, because they treat missing values differently.
TEST(TranscribeOptions, ReachesTheServiceInItsThreeForms) {
  struct Case {
    const char* name;
    // Filled by position: language, vocabulary, cleanup, accurate. The last two are both bool, so
    // swapping them still compiles.
    TranscribeOptions options;
    std::string_view body;
    // Keys are sorted here, and "type":"start" is sorted in among the options.
    std::string_view start_frame;
    // Form parts are text only. Flags become "true" or "false", the words are joined by a line
    // break into one part, and an unset language or empty vocabulary sends no part at all.
    Parts parts;
  };
  const Case cases[] = {
      {"no language, no vocabulary",
       {std::nullopt, {}, false, true},
       R"({"language":null,"vocabulary":[],"cleanup":false,"accurate":true})",
       R"({"accurate":true,"cleanup":false,"language":null,"type":"start","vocabulary":[]})",
       {{"cleanup", "false"}, {"accurate", "true"}}},
      {"language and two words",
       {"de", {"Vesko", "Korvenal GmbH"}, true, false},
       R"({"language":"de","vocabulary":["Vesko","Korvenal GmbH"],"cleanup":true,"accurate":false})",
       R"({"accurate":false,"cleanup":true,"language":"de","type":"start",)"
       R"("vocabulary":["Vesko","Korvenal GmbH"]})",
       {{"language", "de"},
        {"vocabulary", "Vesko\nKorvenal GmbH"},
        {"cleanup", "true"},
        {"accurate", "false"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::write(c.options), c.body);
    EXPECT_EQ(stream_start_frame(c.options), c.start_frame);
    // Compares vectors, so the order of the parts counts as well as their content.
    EXPECT_EQ(transcribe_form_parts(c.options), c.parts);
  }
}

TEST(SummaryRequest, SegmentsGoOutKeyByKey) {
  // The second segment has no speaker and an infinite start. The speaker is written as null, but
  // the start becomes 0.0, not the null that other records here give for a number that is not
  // finite.
  std::vector<Segment> transcript = {{"Ann", 0, 1.5, "Hi."}, {std::nullopt, INFINITY, 3, "Yes."}};
  EXPECT_EQ(summary_request_body(transcript, std::nullopt),
            R"({"segments":[{"end":1.5,"speaker":"Ann","start":0.0,"text":"Hi."},)"
            R"({"end":3.0,"speaker":null,"start":0.0,"text":"Yes."}]})");
  // An empty transcript still sends its list, and style appears only when one is given.
  EXPECT_EQ(summary_request_body({}, "sales"), R"({"segments":[],"style":"sales"})");
}

// Fills a passage completely and expects only id, kind, title, date and lines in the request.
TEST(Question, PassagesGoOutWithoutTheirLocalFields) {
  AskPassage p;
  p.id = "p1";
  p.kind = Kind::bookmark;
  p.title = "Weekly";
  p.date = "Monday, March 4";
  // An unset speaker or time is dropped from its line, so the second line is just its text. A time
  // that is set but NaN keeps its key and becomes null.
  p.lines = {{"Ann", 12.0, "Budget"}, {std::nullopt, std::nullopt, "plain"}, {"Bo", NAN, "x"}};
  // From here on the fields get values other than their defaults so that they would show up if the
  // writer let them through.
  p.source = {PassageSource::Of::note, 42};
  p.speakers = {"Ann"};
  p.created_ms = 99;
  p.score = 3.5;
  AskRequest body{{p}, "What about the budget?", "Tuesday, March 5, 2024"};
  EXPECT_EQ(
      json::write(body),
      R"({"passages":[{"id":"p1","kind":"bookmark","title":"Weekly","date":"Monday, March 4",)"
      R"("lines":[{"speaker":"Ann","at":12.0,"text":"Budget"},{"text":"plain"},)"
      R"({"speaker":"Bo","at":null,"text":"x"}]}],)"
      R"("question":"What about the budget?","today":"Tuesday, March 5, 2024"})");
}

// Only found is required at the top level. The lists may be absent and then read as empty, but an
// explicit null is refused. Extra keys are dropped inside a source too, such as score.
TEST(Question, ReplyReads) {
  // A fault within a source is reported at that source: the missing id shows at column 32, the
  // brace closing the inner object, not the end of the reply.
  const testing::ReadCase cases[] = {
      {"only found", R"({"found":false})",
       R"({"found":false,"answer":null,"sources":[],"suggestions":[],"unverified":false})"},
      {"full reply with an extra key",
       R"({"found":true,"answer":"Yes [1].","sources":[{"n":1,"id":"p2","score":0.5}],)"
       R"("suggestions":["Ask Bo"],"unverified":false,"model":"x"})",
       R"({"found":true,"answer":"Yes [1].","sources":[{"n":1,"id":"p2"}],)"
       R"("suggestions":["Ask Bo"],"unverified":false})"},
      {"no found", R"({"answer":"x"})", "! missing field `found` at line 1 column 14"},
      {"null found", R"({"found":null})",
       "! invalid type: null, expected a boolean at line 1 column 13"},
      {"null sources", R"({"found":true,"sources":null})",
       "! invalid type: null, expected a sequence at line 1 column 28"},
      {"source without id", R"({"found":true,"sources":[{"n":1}]})",
       "! missing field `id` at line 1 column 32"},
      {"negative citation", R"({"found":true,"sources":[{"n":-1,"id":"p1"}]})",
       "! invalid value: integer `-1`, expected u64 at line 1 column 32"},
  };
  for (const auto& c : cases) testing::expect_reads_as<AskReply>(c);
}

// Kinds that belong to a note share the kind text "note" and differ in part. Only the transcript
// itself and a bookmark open the transcript tab.
TEST(Question, CitedPassageKindsPlaceTheHit) {
  struct Case {
    Kind kind;
    std::string_view kind_text, part, tab;
  };
  const Case cases[] = {
      {Kind::note, "note", "transcript", "transcript"},
      {Kind::summary, "note", "summary", "notes"},
      {Kind::mine, "note", "notes", "notes"},
      {Kind::todo, "note", "to-do", "notes"},
      {Kind::bookmark, "note", "bookmark", "transcript"},
      {Kind::dictation, "dictation", "dictation", "notes"},
  };
  for (const auto& c : cases) {
    // Uses the part as label because it differs in each row, while the kind text repeats.
    SCOPED_TRACE(c.part);
    HitPlace p = hit_place(c.kind);
    EXPECT_EQ(p.kind, c.kind_text);
    EXPECT_EQ(p.part, c.part);
    EXPECT_EQ(p.tab, c.tab);
  }
}

TEST(Question, RecordsForThePagesWriteEveryKey) {
  // Filled by position, starting with citation number 2, then the kind and id 17. The empty
  // optionals are the speaker and the time.
  SearchHit hit{2, "dictation",  17, "dictation",  "notes", "",
                5, std::nullopt, {}, std::nullopt, "quote", "Editor"};
  // The trailing 10 and 4 are searched and sent, two counts next to each other that only the
  // expected text tells apart.
  AskResult result{3, true, "Yes [2].", {hit}, {}, false, 10, 4};
  NoteRow row{1, "Weekly", 2, 30, {"Ann"}, {"Ann", 4.25, "budget"}};
  HistoryEntry entry{8, 9, "dictation", "hi", 1.5, std::nullopt, std::nullopt, false};
  // The three numbers in braces are the totals for notes, dictations and to-dos, given separately
  // from the lists.
  SearchResults results{{row}, {entry}, {}, {1, 1, 0}, {"budget"}, false};
  struct Case {
    const char* name;
    std::string written;
    std::string_view expected;
  };
  // A line without speaker and time writes both as null here, whereas the lines of a passage sent
  // to the service leave them out. An unknown length, held as NaN, is null too.
  const Case cases[] = {
      {"answer", json::write(result),
       R"({"req":3,"found":true,"answer":"Yes [2].","sources":[{"n":2,"kind":"dictation",)"
       R"("id":17,"part":"dictation","tab":"notes","title":"","created_ms":5,"speaker":null,)"
       R"("speakers":[],"at":null,"quote":"quote","app":"Editor"}],"suggestions":[],)"
       R"("unverified":false,"searched":10,"sent":4})"},
      {"rejection", json::write(AskError{"cancelled", "Stopped."}),
       R"({"code":"cancelled","message":"Stopped."})"},
      {"stage", json::write(AskStage{3, 120, 0}), R"({"req":3,"searched":120,"passages":0})"},
      {"search results", json::write(results),
       R"({"notes":[{"id":1,"title":"Weekly","created_ms":2,"seconds":30.0,"speakers":["Ann"],)"
       R"("hit":{"speaker":"Ann","start":4.25,"text":"budget"}}],)"
       R"("dictations":[{"id":8,"created_ms":9,"kind":"dictation","text":"hi","seconds":1.5,)"
       R"("language":null,"app":null,"fuzzy":false}],"todos":[],)"
       R"("total":{"notes":1,"dictations":1,"todos":0},"words":["budget"],"whole":false})"},
      {"hit line without time", json::write(TranscriptLine{std::nullopt, std::nullopt, "t"}),
       R"({"speaker":null,"start":null,"text":"t"})"},
      {"skipped stretch with an unknown length", json::write(SkippedSpan{30, NAN}),
       R"({"at":30.0,"secs":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.expected);
  }
}

}  // namespace
}  // namespace vesko
