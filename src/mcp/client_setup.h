// The texts the settings page shows for connecting an AI assistant to `vesko mcp`.
#pragma once

#include <optional>
#include <string>

#include "records/replies.h"

namespace vesko::mcp {

// The path of the running program's command as text; nothing when it can't be read.
std::optional<std::string> executable_path();

// McpStatus for the switch as the application holds it and the executable's path ("vesko"
// when there is none).
McpStatus mcp_client_setup(bool enabled, const std::optional<std::string>& binary);

}  // namespace vesko::mcp
