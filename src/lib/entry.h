// What `vesko` does before anything of the window application is loaded: it serves the AI
// tools itself, or it hands the whole command line to the window part.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesko {

// True when the words after the program's path ask for the tools server: the first one is
// exactly "mcp".
bool is_mcp_mode(const std::vector<std::string>& args);

// The tools server on standard input and output; `args` are the words after the program's path,
// "mcp" first. Returns the process's exit code.
int serve_tools(const std::vector<std::string>& args);

// What the window part's file must be before the command runs it: a regular file owned by the
// user who starts it or by root, which nobody else can change. `mode` and `owner` are the
// file's; the error is the sentence the user reads.
Status check_window_part(const std::filesystem::path& part, mode_t mode, uid_t owner, uid_t user);

// Replaces this process with the window part beside the running command, with the same argv,
// once its file passed check_window_part. Returns only when that fails, with the exit code to
// end with, having said why on stderr and in the log.
int exec_window_part(char** argv);

}  // namespace vesko
