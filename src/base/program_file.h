// The program is one command, `vesko`, kept small so that `vesko mcp` starts at once; the window
// application is a second executable beside it, "<command>-window", which the command execs and
// which alone loads the desktop libraries. Whatever names the program to the user or to the
// system (the login item, the assistant's set-up, the file an update replaces) names the command.
#pragma once

#include <filesystem>
#include <string_view>

namespace vesko {

inline constexpr std::string_view kWindowPartSuffix = "-window";

// "<command>-window" beside the command.
std::filesystem::path window_part_of(const std::filesystem::path& command);

// The command for a running executable: the window part's own command, else the file itself.
std::filesystem::path command_of(const std::filesystem::path& running);

}  // namespace vesko
