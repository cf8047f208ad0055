// Running one of the ten tools: reading its arguments, the checks the tools share, the read
// and write handlers, and the reply text.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "mcp/context.h"
#include "records/settings.h"

namespace vesko::mcp {

// The reply text (at most 100,000 characters) or the error text. `name` is one of the ten.
Result<std::string> run_mcp_tool(store::History& history, McpLibrary& library,
                                 const Settings& settings, std::string_view name,
                                 const json::Value& args);

// The check before every write: the note, or why it can't be changed now.
Result<Note> note_for_change(store::History& history, std::int64_t id);

}  // namespace vesko::mcp
