// Reading a tool's arguments value into its record: both forms, every kind, and which fault
// is reported when there are several.
#include "mcp/tool_args.h"

#include <gtest/gtest.h>

#include <string>

#include "mcp_fixture.h"

namespace vesko::mcp::testing {
namespace {

// Gives the fault's text, or "<ok>" if the record was read, so a case that wrongly succeeds shows
// up as a plain mismatch. Each instance has the same signature, which lets one table mix the
// record types.
template <class T>
std::string failure(std::string_view args) {
  auto r = read_tool_record<T>(parse_value(args));
  return r.ok() ? "<ok>" : r.error();
}

TEST(ToolArgs, Refusals) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string args;
    std::string message;
  };
  // Ids may be integers or strings of digits, but 42.0 is refused although it is whole, and
  // 9223372036854775808 is one more than a signed 64-bit integer holds. In the array form a
  // missing element is a fault when its field is required or, as for GetNote, when the list stops
  // short. Surplus elements are reported last: [7.5,null,null,null,null] is also too long, but the
  // bad id is named.
  const std::vector<Case> cases = {
      {failure<GetNote>, "{}", "missing field `id`"},
      {failure<GetNote>, R"({"id":42.0})", "an id is a whole number"},
      {failure<GetNote>, R"({"id":"4 2"})", "an id is a whole number"},
      {failure<GetNote>, R"({"id":"0x10"})", "an id is a whole number"},
      {failure<GetNote>, R"({"id":true})", "an id is a whole number"},
      {failure<GetNote>, R"({"id":9223372036854775808})", "an id is a whole number"},
      {failure<GetNote>, R"({"id":1,"extra":2})",
       "unknown field `extra`, expected one of `id`, `include_transcript`, `transcript_from`, "
       "`transcript_max_chars`"},
      // Keys are examined in byte order: the first fault found is reported.
      {failure<GetNote>, R"({"id":1.5,"a":1})",
       "unknown field `a`, expected one of `id`, "
       "`include_transcript`, `transcript_from`, "
       "`transcript_max_chars`"},
      {failure<GetNote>, R"({"id":1.5,"z":1})", "an id is a whole number"},
      {failure<TagArgs>, R"({"note_id":1,"tag":"a","x":0})",
       "unknown field `x`, expected `note_id` or `tag`"},
      {failure<TagArgs>, R"({"tag":"a"})", "missing field `note_id`"},
      {failure<SetTodoDone>, R"({})", "missing field `note_id`"},
      {failure<SetTodoDone>, R"({"note_id":1})", "missing field `todo_id`"},
      {failure<GetNote>, "[7]", "invalid length 1, expected struct GetNote with 4 elements"},
      {failure<GetNote>, "[7,null,null,null,null]",
       "invalid length 5, expected fewer elements in array"},
      {failure<GetNote>, "[7.5,null,null,null,null]", "an id is a whole number"},
      {failure<SearchNotes>, R"("words")",
       "invalid type: string \"words\", expected struct SearchNotes"},
      {failure<AddTodo>, "5", "invalid type: integer `5`, expected struct AddTodo"},
      {failure<SearchNotes>, R"({"query":null})", "invalid type: null, expected a string"},
      {failure<SearchNotes>, R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {failure<SearchNotes>, R"({"limit":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {failure<SearchNotes>, R"({"limit":"5"})", "invalid type: string \"5\", expected u64"},
      {failure<SearchNotes>, R"({"mode":["a"]})", "invalid type: sequence, expected a string"},
      {failure<GetNote>, R"({"id":1,"include_transcript":{}})",
       "invalid type: map, expected a boolean"},
      {failure<AddBookmark>, R"({"note_id":1,"at_seconds":"12"})",
       "invalid type: string \"12\", expected f64"},
      {failure<AddBookmark>, R"({"note_id":1,"at_seconds":null})",
       "invalid type: null, expected f64"},
      {failure<AddBookmark>, "[1,2]",
       "invalid length 2, expected struct AddBookmark with 3 elements"},
  };
  // c.args is added to a failure because many rows share one message.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.message) << c.args;
}

TEST(ToolArgs, AcceptedForms) {
  // On failure the lambda returns -999, which no case expects, instead of reading a record that
  // isn't there.
  auto id = [](std::string_view args) {
    auto r = read_tool_record<GetNote>(parse_value(args));
    EXPECT_TRUE(r.ok()) << args << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r->id.value : -999;
  };
  EXPECT_EQ(id(R"({"id":42})"), 42);
  EXPECT_EQ(id(R"({"id":"42"})"), 42);
  // A string id may have outer spaces and a plus sign; the refused "4 2" shows that inner spaces
  // don't pass.
  EXPECT_EQ(id(R"({"id":" +42 "})"), 42);
  EXPECT_EQ(id(R"({"id":-3})"), -3);
  EXPECT_EQ(id(R"({"id":1,"id":7})"), 7);  // a repeated key keeps its last value
  EXPECT_EQ(id("[7,null,null,null]"), 7);

  // A null in an optional place means not given. For include_transcript that isn't the same as
  // false: get_note still returns the transcript then.
  auto all_defaults = read_tool_record<GetNote>(parse_value("[7,null,null,null]"));
  ASSERT_TRUE(all_defaults.ok());
  EXPECT_FALSE(all_defaults->include_transcript);
  EXPECT_FALSE(all_defaults->transcript_max_chars);

  // SearchNotes takes an empty array where GetNote refuses [7], because the short form works for a
  // record whose fields can all be left out. The query then defaults to an empty string.
  auto search = read_tool_record<SearchNotes>(parse_value("[]"));
  ASSERT_TRUE(search.ok());
  EXPECT_EQ(search->query, "");
  // Elements are matched to fields by position, and from is the first field of ListNotes.
  auto listed = read_tool_record<ListNotes>(parse_value(R"(["2026-01-01"])"));
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->from, "2026-01-01");
  // mode may be null, unlike query, which Refusals shows is refused as null. A limit of 0 is kept
  // as given; list_notes raises it to 1 later.
  auto mode = read_tool_record<SearchNotes>(parse_value(R"({"mode":null,"limit":0})"));
  ASSERT_TRUE(mode.ok());
  EXPECT_FALSE(mode->mode);
  EXPECT_EQ(mode->limit, 0u);

  // An integer is accepted where a floating-point number is wanted, so 12 becomes 12.0. The
  // reverse isn't: a limit of 5.0 is refused. A number in quotes works for the id but not for
  // at_seconds.
  auto mark = read_tool_record<AddBookmark>(parse_value(R"({"note_id":"3","at_seconds":12})"));
  ASSERT_TRUE(mark.ok());
  EXPECT_EQ(mark->at_seconds, 12.0);
  EXPECT_FALSE(mark->label);
}

TEST(ToolArgs, ToolNamesAreExact) {
  // These are the ten names tools/call knows. A tool that is added, renamed or removed needs its
  // change here too.
  for (const char* name : {"search_notes", "list_notes", "get_note", "list_todos", "list_tags",
                           "set_todo_done", "add_todo", "add_tag", "remove_tag", "add_bookmark"})
    EXPECT_TRUE(is_tool_name(name)) << name;
  // Names are compared as they stand, with no change of case and no trimming.
  for (const char* name : {"", "Get_note", "get_note ", "delete_note"})
    EXPECT_FALSE(is_tool_name(name)) << name;
}

}  // namespace
}  // namespace vesko::mcp::testing
