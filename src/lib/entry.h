// What `vesko` does before anything of the window application is loaded: it serves the AI
// tools itself, or it hands the whole command line to the window part.
#pragma once

#include <string>
#include <vector>

namespace vesko {

// True when the words after the program's path ask for the tools server: the first one is
// exactly "mcp".
bool is_mcp_mode(const std::vector<std::string>& args);

// The tools server on standard input and output; `args` are the words after the program's path,
// "mcp" first. Returns the process's exit code.
int serve_tools(const std::vector<std::string>& args);

// Replaces this process with the window part beside the running command, with the same argv.
// Returns only when that fails, with the exit code to end with, having said why on stderr.
int exec_window_part(char** argv);

}  // namespace vesko
