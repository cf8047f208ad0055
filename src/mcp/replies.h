// The pieces every tool reply is made of: a note and a to-do as the assistant sees them, the
// texts of moments and positions, cut texts, and loading a note without creating the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "records/args.h"
#include "records/rows.h"
#include "store/history.h"

namespace vesko::mcp {

inline constexpr std::string_view kNoLibrary = "Vesko hasn't saved any notes on this computer yet.";
inline constexpr std::uint64_t kDefaultPageChars = 20000;

// "Vesko couldn't read its library: {error}" (no full stop of its own).
std::string store_failure(std::string_view error);

// The first `n` characters of `text`, and whether anything was left out.
std::pair<std::string, bool> cut_chars(std::string_view text, std::size_t n);

// The moment in local time with its offset, "2026-12-14T09:30:00-05:00"; empty when the
// moment lies outside the calendar.
std::string local_time_text(std::int64_t ms);

// "0:05", "1:05", "1:00:00": the whole seconds of a position, negative and undefined as 0.
std::string clock_text(double seconds);

// A length in whole minutes, halves away from zero; negative and undefined as 0.
std::uint64_t whole_minutes(double seconds);

// The trimmed title, else the summary's trimmed title, cut to 300; "(untitled)" when empty.
std::string tool_note_title(const Note& note);

// Distinct speakers in order of their first turn, at most 30, each cut to 100.
std::vector<std::string> note_speakers(const Note& note);
// The same from a note's distinct speakers, as the store keeps them beside the transcript.
std::vector<std::string> tool_speakers(const std::vector<std::string>& distinct);

json::Value todo_tool_json(const TodoItem& item);
json::Value bookmark_tool_json(const Bookmark& bookmark);

// The note, or one of: the library was never created, the store failed, no such note.
Result<Note> read_tool_note(store::History& history, std::int64_t id);

// The get_note reply.
Result<json::Value> note_tool_json(store::History& history, const GetNote& args);

}  // namespace vesko::mcp
