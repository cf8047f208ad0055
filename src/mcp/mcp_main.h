// The entry of `vesko mcp`, the AI tools server on standard input and output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mcp/context.h"

namespace vesko::mcp {

// Serves until standard input ends; returns the process's exit code. `args` are the words
// after "mcp"; the server takes none. `library` holds the operations of the notes and search
// folders.
int mcp_main(std::string_view identifier, const std::vector<std::string>& args,
             McpLibrary& library);

}  // namespace vesko::mcp
