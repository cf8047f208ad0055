// A tools server over a private folder: settings.json with the switch, history.db made only when
// a test adds a note, and helpers that send one request and read its reply.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "common/segment.h"
#include "common/temp_dir.h"
#include "mcp/context.h"
#include "mcp/json_out.h"
#include "mcp/server.h"
#include "store/library.h"

namespace vesko::mcp::testing {

class TempDir : public testing_support::TempDir {
 public:
  TempDir() : testing_support::TempDir("vesko-mcp") {}
};

inline json::Value parse_value(std::string_view text) {
  auto v = json::parse<json::Value>(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A turn of one second.
inline Segment turn(std::optional<std::string> speaker, std::string text, double start = 0) {
  return testing_support::seg(std::move(speaker), std::move(text), start, start + 1);
}

struct ToolOut {
  std::string text;
  bool is_error = false;
};

// The notes and search folders stood in for: the search a test gives (none finds nothing), the
// rewrites of note files noted, and the note's document as its title.
class FakeLibrary final : public McpLibrary {
 public:
  Result<SearchResults> search_library(store::History& history, const SearchArgs& args,
                                       bool with_dictations) override {
    if (!search) return SearchResults{};
    return search(history, args, with_dictations);
  }
  void update_note_file(store::History&, std::int64_t note_id) override {
    rewritten.push_back(note_id);
  }
  std::string render_note_markdown(const Note& note) override {
    return markdown ? markdown(note) : "# " + note.title + "\n";
  }

  std::function<Result<SearchResults>(store::History&, const SearchArgs&, bool)> search;
  std::function<std::string(const Note&)> markdown;
  std::vector<std::int64_t> rewritten;
};

class McpFixture : public ::testing::Test {
 protected:
  McpFixture() : context(dir / "settings.json", (dir / "history.db").string(), library) {
    set_switch(true);
  }

  void set_switch(bool on, bool history = true) {
    std::ofstream(dir / "settings.json") << "{\"mcp_enabled\":" << (on ? "true" : "false")
                                         << ",\"history\":" << (history ? "true" : "false") << "}";
  }

  bool db_exists() const { return std::filesystem::exists(dir / "history.db"); }

  std::int64_t insert(Note n) {
    auto id = store::insert_note(context.history, n);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(-1);
  }

  std::int64_t insert_titled(std::string title, std::int64_t created_ms = 1700000000000) {
    Note n;
    n.title = std::move(title);
    n.created_ms = created_ms;
    return insert(std::move(n));
  }

  // The reply line to one input line; "<none>" when there is none.
  std::string line(std::string_view text) {
    return mcp_reply_line(context, text).value_or("<none>");
  }

  ToolOut call(std::string_view name, std::optional<std::string_view> arguments = std::nullopt) {
    json::Value params = Obj().add("name", std::string(name)).take();
    if (arguments) params.set("arguments", parse_value(*arguments));
    auto result = mcp_tools_call(context, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    if (!result.ok()) return {};
    const auto& content = *result->find("content")->as_array();
    EXPECT_EQ(content.size(), 1u);
    return {*content[0].find("text")->as_string(), *result->find("isError")->as_bool()};
  }

  // A successful tool's reply as a value.
  json::Value ok(std::string_view name, std::optional<std::string_view> arguments = std::nullopt) {
    ToolOut out = call(name, arguments);
    EXPECT_FALSE(out.is_error) << out.text;
    return out.is_error ? json::Value() : parse_value(out.text);
  }

  // A failing tool's error text.
  std::string fails(std::string_view name, std::optional<std::string_view> arguments) {
    ToolOut out = call(name, arguments);
    EXPECT_TRUE(out.is_error) << out.text;
    return out.text;
  }

  TempDir dir;
  FakeLibrary library;
  std::vector<std::int64_t>& rewritten = library.rewritten;
  McpContext context;
};

}  // namespace vesko::mcp::testing
