#pragma once

#include <string>
#include <vector>

namespace vesko {

// The whole start-up. In the window application it returns only when the event loop ends; in
// the tools-server mode it returns the server's exit code.
int run(int argc, char** argv);

// True when the words after the program's path ask for the tools server: the first one is
// exactly "mcp".
bool is_mcp_mode(const std::vector<std::string>& args);

}  // namespace vesko
