// The tool list as the assistant receives it.
#include "mcp/catalogue.h"

#include <gtest/gtest.h>

#include "mcp_fixture.h"

namespace vesko::mcp::testing {
namespace {

std::vector<std::string> keys_as_written(const json::Value& object) {
  // Written and read back, so the order is the one on the wire.
  json::Value again = parse_value(write_sorted(object));
  std::vector<std::string> keys;
  for (const auto& [k, v] : *again.as_object()) keys.push_back(k);
  return keys;
}

TEST(Catalogue, TenToolsInOrderWithTheirShapes) {
  json::Value tools = mcp_tool_list();
  const auto& list = *tools.as_array();
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(*t.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"search_notes", "list_notes", "get_note", "list_todos",
                                             "list_tags", "set_todo_done", "add_todo", "add_tag",
                                             "remove_tag", "add_bookmark"}));
  // A tool outside this list must leave the "required" key out altogether; the check below tests
  // for the key's presence, so an empty array would fail it.
  const std::vector<std::string> required_by = {"get_note", "set_todo_done", "add_todo",
                                                "add_tag",  "remove_tag",    "add_bookmark"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& t = list[i];
    const std::string& name = names[i];
    // The position decides the kind: search_notes to list_tags hold places 0 to 4 and only read,
    // set_todo_done to add_bookmark hold 5 to 9 and write. A new reading tool among the first ones
    // moves this bound.
    const bool reads = i < 5;
    EXPECT_EQ(keys_as_written(t), (std::vector<std::string>{"annotations", "description",
                                                            "inputSchema", "name", "title"}));
    const auto& schema = *t.find("inputSchema");
    EXPECT_EQ(schema.find("additionalProperties")->as_bool(), false) << name;
    const bool has_required =
        std::find(required_by.begin(), required_by.end(), name) != required_by.end();
    EXPECT_EQ(schema.find("required") != nullptr, has_required) << name;
    const std::string& description = *t.find("description")->as_string();
    const std::string ending = "connected to.";
    // Holds both ways: a reading tool's description must end with these words and a writing tool's
    // must not. The size is compared first because the subtraction would wrap around for a
    // description shorter than the ending.
    EXPECT_EQ(
        description.size() >= ending.size() &&
            description.compare(description.size() - ending.size(), ending.size(), ending) == 0,
        reads)
        << name;
    const auto& hints = *t.find("annotations");
    EXPECT_EQ(*hints.find("readOnlyHint")->as_bool(), reads);
    EXPECT_EQ(*hints.find("title")->as_string(), *t.find("title")->as_string());
    EXPECT_EQ(hints.find("destructiveHint") != nullptr, !reads);
    if (!reads) {
      // Of the five writing tools only add_todo must say that repeating a call is not harmless.
      EXPECT_EQ(*hints.find("idempotentHint")->as_bool(), name != "add_todo") << name;
    }
    // No property may carry a "format" or "default" key, so a default is told in the description's
    // words, as "Default 20000." is for transcript_max_chars below.
    for (const auto& [key, property] : *schema.find("properties")->as_object()) {
      EXPECT_EQ(property.find("format"), nullptr);
      EXPECT_EQ(property.find("default"), nullptr);
    }
  }
  // Place 4 is list_tags, which takes no arguments but still has to send a "properties" object, an
  // empty one.
  EXPECT_TRUE(list[4].find("inputSchema")->find("properties")->as_object()->empty());
  const auto& from = *list[0].find("inputSchema")->find("properties")->find("from");
  EXPECT_EQ(*from.find("type")->as_string(), "string");
  EXPECT_NE(list[9].find("description")->as_string()->find("at most 200."), std::string::npos);
  EXPECT_EQ(*list[2]
                 .find("inputSchema")
                 ->find("properties")
                 ->find("transcript_max_chars")
                 ->find("description")
                 ->as_string(),
            "About how much speech one page holds. Default 20000.");
}

}  // namespace
}  // namespace vesko::mcp::testing
