// The JSON-RPC layer: what each kind of line gets back, the envelopes, initialize and the
// methods that need no library.
#include <gtest/gtest.h>

#include <string>

#include "mcp_fixture.h"

namespace vesko::mcp::testing {
namespace {

class ServerTest : public McpFixture {};

TEST_F(ServerTest, LinesAndTheirReplies) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A message without an id, or with a null one, is a notification and gets no answer, even if its
  // method is unusable. Broken JSON is answered under a null id. A batch answers in an array and
  // leaves notifications out; if nothing remains, there is no line at all rather than []. The
  // jsonrpc field of a request isn't checked.
  const std::vector<Case> cases = {
      {"", "<none>"},
      {"   \t ", "<none>"},
      {"{",
       R"({"error":{"code":-32700,"message":"That wasn't valid JSON."},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"That wasn't valid JSON."},"id":null,"jsonrpc":"2.0"})"},
      {"[]", R"({"error":{"code":-32600,"message":"An empty batch."},"id":null,"jsonrpc":"2.0"})"},
      {"[1]",
       R"([{"error":{"code":-32600,"message":"A message is a JSON object."},"id":null,"jsonrpc":"2.0"}])"},
      {"7",
       R"({"error":{"code":-32600,"message":"A message is a JSON object."},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", "<none>"},
      {R"({"id":5})",
       R"({"error":{"code":-32600,"message":"A request has a method."},"id":5,"jsonrpc":"2.0"})"},
      {R"({"method":5})", "<none>"},
      {R"({"jsonrpc":"1.0","method":"ping","id":"a"})",
       R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"id":[1,{"b":2,"a":1}],"method":"ping"})",
       R"({"id":[1,{"a":1,"b":2}],"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"This server has no method notifications/initialized."},"id":3,"jsonrpc":"2.0"})"},
      {R"({"method":"tools/list"})", "<none>"},
      {R"([{"id":1,"method":"ping"},{"method":"ping"},{"id":2,"method":"ping"}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {R"([{"method":"ping"},{"method":"x"}])", "<none>"},
      {R"({"id":4,"method":"resources/read","params":{"uri":7}})",
       R"({"error":{"code":-32602,"message":"resources/read needs a uri."},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":3}})",
       R"({"error":{"code":-32602,"message":"tools/call needs a tool name."},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":{"name":""}})",
       R"({"error":{"code":-32602,"message":"There is no tool called ."},"id":6,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(line(c.in), c.out) << c.in;
}

// A batch that asks for a long note many times answers about as much as one reply could hold;
// the requests past that are answered, by id, that they weren't run.
TEST_F(ServerTest, ABatchReplyIsBoundedLikeOneReply) {
  Note n;
  n.title = "Long";
  // The transcript holds 400 * 400 = 160,000 characters, so each call has plenty of text to
  // return.
  for (int i = 0; i < 400; ++i)
    n.segments.push_back(Segment{"Ana", i * 10.0, i * 10.0 + 9, std::string(400, 'w')});
  const std::int64_t id = insert(std::move(n));
  // The text closes the arguments and params but stops right after the id key; the loop adds the
  // number and the last brace.
  const std::string call =
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_note","arguments":{"id":)" +
      std::to_string(id) + "}},\"id\":";
  std::string batch = "[";
  const int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) batch += (i ? "," : "") + call + std::to_string(i) + "}";
  // This last ping has no id, so 201 messages lead to 200 replies.
  batch += ",{\"method\":\"ping\"}]";

  const std::string out = line(batch);
  auto replies = json::parse<json::Value>(out);
  ASSERT_TRUE(replies.ok()) << replies.error();
  const auto& all = *replies->as_array();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kCalls));  // the notification gets nothing
  // The bound is the batch limit plus a margin. A UTF-8 character takes up to four bytes, so the
  // margin equals two texts of kMaxToolChars at their widest.
  EXPECT_LT(out.size(), kMaxBatchReplyBytes + 2 * 4 * kMaxToolChars);
  std::size_t ran = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Replies keep the order of the requests, whose ids are 0, 1, 2 and so on. An id that isn't an
    // integer becomes -1, which matches no index.
    EXPECT_EQ(all[i].find("id")->as_i64().value_or(-1), static_cast<std::int64_t>(i));
    if (all[i].find("result")) {
      // ran equals i as long as each earlier request ran. If request 3 were turned away and
      // request 4 ran, ran would still be 3 and the check would fail.
      EXPECT_EQ(ran, i) << "a request ran after one was turned away";
      ++ran;
    } else {
      EXPECT_EQ(
          write_sorted(*all[i].find("error")),
          R"({"code":-32000,"message":"The reply to this batch grew too long, so this request wasn't run. Send it again in a smaller batch."})");
    }
  }
  // Together these two checks make sure both branches of the loop were taken; otherwise a batch
  // that ran completely, or not at all, could pass.
  EXPECT_GE(ran, 1u);
  EXPECT_LT(ran, static_cast<std::size_t>(kCalls));
}

TEST_F(ServerTest, InvalidUtf8InsideAStringArrivesAsReplacement) {
  // The literal is split because a hex escape takes in every hex digit after it, and the b would
  // become part of \xff. The byte FF occurs nowhere in UTF-8; it comes back as U+FFFD, written EF
  // BF BD.
  std::string in =
      "{\"id\":\"a\xff"
      "b\",\"method\":\"ping\"}";
  EXPECT_EQ(line(in),
            "{\"id\":\"a\xEF\xBF\xBD"
            "b\",\"jsonrpc\":\"2.0\",\"result\":{}}");
}

TEST_F(ServerTest, ReplyIsOneLineEvenWhenTextHoldsLineFeeds) {
  std::string out = line(R"({"id":1,"method":"initialize"})");
  // Requests and replies are one line each, so a raw line feed inside a reply would break it in
  // two for the client.
  EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST_F(ServerTest, InitializeEchoesOnlyKnownVersions) {
  struct Case {
    std::string params;
    std::string version;
  };
  // The first two versions are echoed. An unknown one, a number instead of a string, and params
  // that aren't an object all get 2025-11-25 rather than an error.
  const std::vector<Case> cases = {
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2023-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":20250618})", "2025-11-25"},
      {"[]", "2025-11-25"},
      {"null", "2025-11-25"},
  };
  for (const auto& c : cases) {
    json::Value reply =
        parse_value(line(R"({"id":1,"method":"initialize","params":)" + c.params + "}"));
    const json::Value& result = *reply.find("result");
    EXPECT_EQ(*result.find("protocolVersion")->as_string(), c.version) << c.params;
  }
  // Here params is left out altogether, which is accepted too.
  std::string whole = line(R"({"id":1,"method":"initialize"})");
  EXPECT_NE(
      whole.find(
          R"("capabilities":{"resources":{"listChanged":false,"subscribe":false},"tools":{"listChanged":false}})"),
      std::string::npos);
  EXPECT_NE(whole.find(R"("serverInfo":{"name":"vesko","title":"Vesko notes","version":"0.9.0"})"),
            std::string::npos);
  json::Value reply = parse_value(whole);
  // The exact length pins the instructions: an edit that changes their length has to change this
  // number as well.
  EXPECT_EQ(char_count(*reply.find("result")->find("instructions")->as_string()), 551u);
}

TEST_F(ServerTest, SwitchGatesResourcesAndToolsButNotTemplates) {
  set_switch(false);
  const std::string refusal = std::string(kRefusal);
  EXPECT_EQ(char_count(refusal), 171u);
  // For resource methods the refusal is a JSON-RPC error with code -32001.
  json::Value listed = parse_value(line(R"({"id":1,"method":"resources/list"})"));
  EXPECT_EQ(*listed.find("error")->find("code")->as_i64(), -32001);
  EXPECT_EQ(*listed.find("error")->find("message")->as_string(), refusal);
  // No note was inserted, yet the answer is the refusal and not -32002 for an unknown resource, so
  // the switch is checked before the address.
  json::Value read =
      parse_value(line(R"({"id":1,"method":"resources/read","params":{"uri":"vesko://note/1"}})"));
  EXPECT_EQ(*read.find("error")->find("code")->as_i64(), -32001);
  // The template list tells nothing about the user's notes and is answered with the switch off.
  EXPECT_NE(line(R"({"id":1,"method":"resources/templates/list"})").find("vesko://note/{id}"),
            std::string::npos);

  // A tool call reports the same refusal differently: as a normal result flagged is_error, with
  // the sentence as its text.
  ToolOut off = call("list_tags");
  EXPECT_TRUE(off.is_error);
  EXPECT_EQ(off.text, refusal);
  // The name is checked before the switch.
  EXPECT_NE(line(R"({"id":1,"method":"tools/call","params":{"name":"nope"}})")
                .find("There is no tool called nope."),
            std::string::npos);

  // The switch is read again on every call: no restart needed.
  set_switch(true);
  EXPECT_FALSE(call("list_tags").is_error);
}

TEST_F(ServerTest, MissingSettingsFileCountsAsSwitchedOff) {
  // Without the file there is no sign of the user's consent, so the answer must be the same
  // refusal as for a switch turned off.
  std::filesystem::remove(dir / "settings.json");
  EXPECT_EQ(call("list_tags").text, std::string(kRefusal));
}

}  // namespace
}  // namespace vesko::mcp::testing
