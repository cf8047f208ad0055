// The argument records of the write tools, the one reader that turns a tool's `arguments`
// value into any tool record, and the test of tool names.
//
// Arguments arrive as a json::Value (already merged so a repeated key keeps its last value)
// rather than as text, so the reader walks the value: an object's keys in byte order, or an
// array's elements in the record's field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "records/args.h"

namespace vesko::mcp {

// set_todo_done
struct SetTodoDone {
  ToolId note_id;
  std::string todo_id;
  std::optional<bool> done;
};

// add_todo
struct AddTodo {
  ToolId note_id;
  std::string task;
};

// add_tag and remove_tag
struct TagArgs {
  ToolId note_id;
  std::string tag;
};

// add_bookmark
struct AddBookmark {
  ToolId note_id;
  double at_seconds = 0;
  std::optional<std::string> label;
};

// Exactly one of the ten tool names, byte for byte.
bool is_tool_name(std::string_view name);

// How a reader's message names a value: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe_value(const json::Value& v);

// The record read from `args`, or the reader's message (without the tool's sentence around
// it). Records that allow a short array take their defaults for the missing elements.
template <class T>
Result<T> read_tool_record(const json::Value& args);

// "Those arguments don't fit this tool: {message}."
std::string args_failure(std::string_view message);

}  // namespace vesko::mcp

namespace vesko::json {

template <>
struct Fields<mcp::SetTodoDone> {
  static constexpr std::string_view name = "SetTodoDone";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list =
      std::tuple{req("note_id", &mcp::SetTodoDone::note_id),
                 req("todo_id", &mcp::SetTodoDone::todo_id), opt("done", &mcp::SetTodoDone::done)};
};

template <>
struct Fields<mcp::AddTodo> {
  static constexpr std::string_view name = "AddTodo";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list =
      std::tuple{req("note_id", &mcp::AddTodo::note_id), req("task", &mcp::AddTodo::task)};
};

template <>
struct Fields<mcp::TagArgs> {
  static constexpr std::string_view name = "TagArgs";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list =
      std::tuple{req("note_id", &mcp::TagArgs::note_id), req("tag", &mcp::TagArgs::tag)};
};

template <>
struct Fields<mcp::AddBookmark> {
  static constexpr std::string_view name = "AddBookmark";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto list = std::tuple{req("note_id", &mcp::AddBookmark::note_id),
                                          req("at_seconds", &mcp::AddBookmark::at_seconds),
                                          opt("label", &mcp::AddBookmark::label)};
};

}  // namespace vesko::json
