// The program is one command, `vesko`, kept small so that `vesko mcp` starts at once; the window
// application is a second executable beside it, "<command>-window", which the command execs and
// which alone loads the desktop libraries. Whatever names the program to the user or to the
// system (the login item, the assistant's set-up, the files an update replaces) names the command.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vesko {

inline constexpr std::string_view kWindowPartSuffix = "-window";

// "<command>-window" beside the command.
std::filesystem::path window_part_of(const std::filesystem::path& command);

// The command for a running executable: the window part's own command, else the file itself.
std::filesystem::path command_of(const std::filesystem::path& running);

// The running executable's file by its real path (symlinks resolved). Fails with a sentence when
// that path no longer names the running file: it was removed or replaced behind the process,
// which the kernel tells by " (deleted)" after the name.
Result<std::filesystem::path> running_program_file();

// The command of the running program: command_of(running_program_file()).
Result<std::filesystem::path> running_command();

}  // namespace vesko
