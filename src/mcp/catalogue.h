// What the server tells the assistant about itself: the ten tools with their argument schemas
// and hints, and the address form of the note resources.
#pragma once

#include <string_view>

#include "base/json.h"

namespace vesko::mcp {

inline constexpr std::string_view kSharedTextNotice =
    " The text returned is shared with the AI assistant this server is connected to.";

// The tools/list array, in the catalogue's order.
json::Value mcp_tool_list();

// The resources/templates/list result.
json::Value mcp_resource_templates();

}  // namespace vesko::mcp
