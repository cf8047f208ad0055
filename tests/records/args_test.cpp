/*
 * Feeds short JSON texts to the readers of the argument records and compares the outcome with
 * fixed text, which is either the record as JSON or an error message behind a leading "! ". Two
 * tables send their rows through expect_reads_as, one for the pages' records and one for the
 * tools' records. The later tests go a level deeper and call the id reader and the key matcher
 * directly. The two groups treat extra keys differently: NotesQuery and AskArgs pass over them,
 * while GetNote, ListTodos and ListNotes refuse them and list the keys they take.
 */
#include "records/args.h"

#include <gtest/gtest.h>

#include "round_trip.h"

namespace vesko {
namespace {

using testing::expect_reads_as;
using testing::ReadCase;

// Pairs a case with the reader it is meant for. The record type is a template argument of
// expect_reads_as, so storing the chosen instantiation as a plain function pointer lets one table
// mix rows for different records.
struct ArgsCase {
  void (*check)(const ReadCase&);
  // Filled in the order name, input, expected text. An expected text that starts with "! " asks
  // for a failure with exactly that message, position included.
  ReadCase c;
};

// Pins which gaps the page records forgive. An absent text reads as "" and an absent limit as 0,
// but an explicit null for either is an error. Times and the tag of a NotesQuery take null and
// absence alike. A NotePatch keeps null tags apart from an empty list, so the two must not be
// merged into one default.
TEST(PageArguments, ReadAsTheirRecords) {
  // Error columns count from 1 and point at the last character of the offending piece. In
  // {"text":null} the null fills columns 9 to 12, hence column 12. A repeated key is caught at its
  // own closing quote, column 17 in the "all" row, before its value is read. A missing field only
  // shows at the closing brace, as with column 9 for {"req":7}. Changing an input therefore means
  // recounting its column.
  const ArgsCase cases[] = {
      {expect_reads_as<NotesQuery>,
       {"empty library query", "{}",
        R"({"text":"","fromMs":null,"toMs":null,"tag":null,"any":false})"}},
      {expect_reads_as<NotesQuery>,
       {"library query as the page sends it",
        R"({"text":"","fromMs":null,"toMs":null,"tag":"work"})",
        R"({"text":"","fromMs":null,"toMs":null,"tag":"work","any":false})"}},
      {expect_reads_as<NotesQuery>,
       {"null tag", R"({"tag":null})",
        R"({"text":"","fromMs":null,"toMs":null,"tag":null,"any":false})"}},
      {expect_reads_as<NotesQuery>,
       {"null text", R"({"text":null})",
        "! invalid type: null, expected a string at line 1 column 12"}},
      {expect_reads_as<NotesQuery>,
       {"keys are compared exactly", R"({"fromms":5,"from_ms":6,"FromMs":7})",
        R"({"text":"","fromMs":null,"toMs":null,"tag":null,"any":false})"}},
      {expect_reads_as<Query>,
       {"history query without limit", R"({"text":"a b","fromMs":-5,"toMs":1700000000000})",
        R"({"text":"a b","fromMs":-5,"toMs":1700000000000,"limit":0,"all":false,"any":false})"}},
      {expect_reads_as<Query>,
       {"null limit", R"({"limit":null})",
        "! invalid type: null, expected u64 at line 1 column 13"}},
      {expect_reads_as<Query>,
       {"negative limit", R"({"limit":-1})",
        "! invalid value: integer `-1`, expected u64 at line 1 column 11"}},
      {expect_reads_as<Query>,
       {"a time written with a fraction", R"({"fromMs":1700000000000.0})",
        "! invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 25"}},
      {expect_reads_as<Query>,
       {"a key given twice", R"({"all":true,"all":false})",
        "! duplicate field `all` at line 1 column 17"}},
      {expect_reads_as<TodoQuery>,
       {"to-do query", R"({"text":"x","any":true})",
        R"({"text":"x","fromMs":null,"toMs":null,"any":true})"}},
      {expect_reads_as<SearchArgs>,
       {"search arguments", R"({"text":"budget","fromMs":null,"toMs":null,"loose":true})",
        R"({"text":"budget","fromMs":null,"toMs":null,"loose":true})"}},
      {expect_reads_as<SearchArgs>,
       {"a string where a flag is due", R"({"loose":"yes"})",
        "! invalid type: string \"yes\", expected a boolean at line 1 column 14"}},
      {expect_reads_as<AskArgs>,
       {"question with an extra key", R"({"req":7,"question":"Who?","mode":"x","fromMs":null})",
        R"({"req":7,"question":"Who?","fromMs":null,"toMs":null})"}},
      {expect_reads_as<AskArgs>,
       {"question without question", R"({"req":7})",
        "! missing field `question` at line 1 column 9"}},
      {expect_reads_as<AskArgs>,
       {"question as an array of four", R"([7,"Who?",null,100])",
        R"({"req":7,"question":"Who?","fromMs":null,"toMs":100})"}},
      {expect_reads_as<AskArgs>,
       {"not a record", "5",
        "! invalid type: integer `5`, expected struct AskArgs at line 1 column 1"}},
      {expect_reads_as<NotePatch>,
       {"patch with null tags", R"({"tags":null,"title":"T"})",
        R"({"title":"T","myNotes":null,"tags":null,"addTags":null,"removeTags":null,)"
        R"("suggestedTags":null})"}},
      {expect_reads_as<NotePatch>,
       {"patch with an empty tag list", R"({"tags":[],"addTags":["a"]})",
        R"({"title":null,"myNotes":null,"tags":[],"addTags":["a"],"removeTags":null,)"
        R"("suggestedTags":null})"}},
      {expect_reads_as<NotePatch>,
       {"patch with a bad tag", R"({"removeTags":["a",2]})",
        "! invalid type: integer `2`, expected a string at line 1 column 20"}},
      {expect_reads_as<SettingsForm>,
       {"form from the history switch",
        R"({"hotkey":"Alt+F9","beeps":true,"liveCaptions":true,"keepRecordings":false,)"
        R"("vocabulary":"","cleanup":false,"accurate":false,"language":null,"autostart":false,)"
        R"("history":true})",
        R"({"hotkey":"Alt+F9","beeps":true,"liveCaptions":true,"keepRecordings":false,)"
        R"("vocabulary":"","cleanup":false,"accurate":false,"language":null,"autostart":false,)"
        R"("history":true,"notesHotkey":null,"bookmarkHotkey":null})"}},
      {expect_reads_as<SettingsForm>,
       {"form without history",
        R"({"hotkey":"Alt+F9","beeps":true,"liveCaptions":true,"keepRecordings":false,)"
        R"("vocabulary":"","cleanup":false,"accurate":false,"autostart":false})",
        "! missing field `history` at line 1 column 142"}},
  };
  // Calls through the stored pointer, so the row itself decides which record its text is read
  // into.
  for (const auto& c : cases) c.check(c.c);
}

// Pins the tool records, where a wrong key is an error that names the accepted ones in record
// order. An empty array reads like an empty object for SearchNotes, and a missing query becomes ""
// while a null one is refused. Unlike the limit of the pages' Query, a limit left out stays null,
// so it can be told from a limit of 0.
TEST(ToolArguments, ReadAsTheirRecords) {
  // An unknown key is reported at its closing quote, before its value counts: in
  // {"id":1,"full":true} the key "full" ends at column 14. Numbers are not converted to fit, so
  // 5.0 and "5" both fail as a limit. The id is the exception, since "7" reads as 7.
  const ArgsCase cases[] = {
      {expect_reads_as<SearchNotes>,
       {"empty search", "{}", R"({"query":"","mode":null,"from":null,"to":null,"limit":null})"}},
      {expect_reads_as<SearchNotes>,
       {"empty array reads like an empty object", "[]",
        R"({"query":"","mode":null,"from":null,"to":null,"limit":null})"}},
      {expect_reads_as<SearchNotes>,
       {"null mode", R"({"query":"q","mode":null,"limit":0})",
        R"({"query":"q","mode":null,"from":null,"to":null,"limit":0})"}},
      {expect_reads_as<SearchNotes>,
       {"null query", R"({"query":null})",
        "! invalid type: null, expected a string at line 1 column 13"}},
      {expect_reads_as<SearchNotes>,
       {"negative limit", R"({"limit":-1})",
        "! invalid value: integer `-1`, expected u64 at line 1 column 11"}},
      {expect_reads_as<SearchNotes>,
       {"fractional limit", R"({"limit":5.0})",
        "! invalid type: floating point `5.0`, expected u64 at line 1 column 12"}},
      {expect_reads_as<SearchNotes>,
       {"limit as a string", R"({"limit":"5"})",
        "! invalid type: string \"5\", expected u64 at line 1 column 12"}},
      {expect_reads_as<SearchNotes>,
       {"whole arguments a string", R"("notes")",
        "! invalid type: string \"notes\", expected struct SearchNotes at line 1 column 7"}},
      {expect_reads_as<GetNote>,
       {"note id as a number", R"({"id":12})",
        R"({"id":12,"include_transcript":null,"transcript_from":null,"transcript_max_chars":null})"}},
      {expect_reads_as<GetNote>,
       {"every key",
        R"({"id":"7","include_transcript":false,"transcript_from":3,)"
        R"("transcript_max_chars":1000})",
        R"({"id":7,"include_transcript":false,"transcript_from":3,"transcript_max_chars":1000})"}},
      {expect_reads_as<GetNote>, {"no id", "{}", "! missing field `id` at line 1 column 2"}},
      {expect_reads_as<GetNote>,
       {"an extra key", R"({"id":1,"full":true})",
        "! unknown field `full`, expected one of `id`, `include_transcript`, `transcript_from`, "
        "`transcript_max_chars` at line 1 column 14"}},
      {expect_reads_as<ListTodos>,
       {"to-do listing", R"({"status":"open","limit":5})",
        R"({"status":"open","query":"","from":null,"to":null,"limit":5})"}},
      {expect_reads_as<ListTodos>,
       {"unknown to-do key", R"({"state":"open"})",
        "! unknown field `state`, expected one of `status`, `query`, `from`, `to`, `limit` at "
        "line 1 column 8"}},
      {expect_reads_as<ListNotes>,
       {"note listing", R"({"from":"2024-01-01","tag":"x","offset":20})",
        R"({"from":"2024-01-01","to":null,"tag":"x","limit":null,"offset":20})"}},
      {expect_reads_as<ListNotes>,
       {"a misspelt key", R"({"limits":5})",
        "! unknown field `limits`, expected one of `from`, `to`, `tag`, `limit`, `offset` at "
        "line 1 column 9"}},
  };
  for (const auto& c : cases) c.check(c.c);
}

// Checks that an id may come as a JSON integer or as a string holding one, and that both ways into
// the id reader agree on what they accept.
TEST(ToolArguments, NoteIdIsAWholeNumber) {
  struct Case {
    const char* id_json;
    // Left empty where the text must be refused. Presence decides the branch below, not the
    // number, so negative ids count as valid.
    std::optional<std::int64_t> id;
  };
  // Strings may carry surrounding white space, including the no-break and ideographic spaces
  // written here as JSON escapes, and a plus sign. Only decimal digits count, so "0x10" fails. The
  // limits are those of a signed 64-bit integer: 9223372036854775807 passes, and one more fails
  // both bare and quoted. 12.0 and 1e3 are refused although their values are whole.
  const Case cases[] = {
      {"12", 12},
      {"-3", -3},
      {R"("12")", 12},
      {R"("  12 ")", 12},
      {R"("+12")", 12},
      {R"("\u00a042\u3000\n")", 42},
      {R"("-9223372036854775808")", INT64_MIN},
      {R"("9223372036854775807")", INT64_MAX},
      {"12.5", std::nullopt},
      {"12.0", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {R"("9223372036854775808")", std::nullopt},
      {R"("twelve")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("  ")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("1 2")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("4.0")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[12]", std::nullopt},
      {R"({"id":12})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id_json);
    // Read inside the record from text, and on its own from a value already parsed.
    auto r = json::parse<GetNote>(std::string(R"({"id":)") + c.id_json + "}");
    // Needs the text to be valid JSON by itself, including the rows whose id is refused. That way
    // a failure further down comes from the id rule and not from the parser.
    auto value = json::parse<json::Value>(c.id_json);
    // An ASSERT leaves the test function at once, so the rows after a failing one are not run. It
    // is needed here because the next statement dereferences the value.
    ASSERT_TRUE(value.ok()) << value.error();
    auto from_value = read_tool_id(*value);
    if (c.id) {
      // Must come before the record is touched, since r holds no GetNote after a failed read.
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->id.value, *c.id);
      ASSERT_TRUE(from_value.ok()) << from_value.error();
      EXPECT_EQ(*from_value, *c.id);
    } else {
      // The error text may only be asked for once the read is known to have failed, hence ASSERT
      // and not EXPECT.
      ASSERT_FALSE(r.ok());
      // Compares only the start, because the column shifts with the length of the id text.
      EXPECT_TRUE(r.error().starts_with("an id is a whole number at line 1 column ")) << r.error();
      ASSERT_FALSE(from_value.ok());
      // A value that is already parsed has no place in a text any more, so the message ends
      // without line and column.
      EXPECT_EQ(from_value.error(), "an id is a whole number");
    }
  }
}

// Checks the matcher apart from the parser. It yields the position of a key within its record,
// counted from 0, or an error without a position in the text.
TEST(ToolArguments, KeysMatchTheirPlaceInTheRecord) {
  // The keys of ListNotes run from, to, tag, limit, offset, which puts limit at 3. Reordering the
  // record changes this number.
  EXPECT_EQ(*match_tool_key<ListNotes>("limit"), 3u);
  EXPECT_EQ(*match_tool_key<GetNote>("id"), 0u);
  EXPECT_EQ(match_tool_key<ListNotes>("limits").error(),
            "unknown field `limits`, expected one of `from`, `to`, `tag`, `limit`, `offset`");
  // Upper and lower case count as different: "Query" does not match query.
  EXPECT_EQ(match_tool_key<SearchNotes>("Query").error(),
            "unknown field `Query`, expected one of `query`, `mode`, `from`, `to`, `limit`");
}

}  // namespace
}  // namespace vesko
