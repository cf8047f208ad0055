// The names of every command the pages can call, and where each one runs.
//
// A name is matched by its length first and then byte for byte: letter case counts, nothing is
// trimmed, and a name that only starts like a command is no command.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vesko::lib {

enum class Runs {
  main_thread,  // at once on the event-loop thread; answered before the dispatcher returns
  task,         // as a task on the runtime; the dispatcher returns at once
  dispatcher,   // answered by the dispatcher itself, on the event-loop thread
};

struct CommandName {
  std::string_view name;
  Runs runs;
};

inline constexpr std::size_t kCommandCount = 100;
// Shortest and longest command names, in bytes; no name has 23 bytes.
inline constexpr std::size_t kShortestCommand = 5;
inline constexpr std::size_t kLongestCommand = 24;

// Every command, ordered by length and then by bytes.
std::span<const CommandName> command_table();

// The position of `name` in command_table(), or nothing.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace vesko::lib
