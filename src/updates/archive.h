// The file an update downloads: both executables of the program in one tar archive, signed as a
// whole, so the two are checked together and can't be mixed with another release's.
//
//   tar -cf vesko-0.9.1-linux-x86_64.tar -C <build>/src/lib vesko vesko-window
//
// The archive holds exactly those two regular files, in either order, and nothing else. Their
// modes and times in the archive are not used: the installed files keep theirs.
#pragma once

#include <string_view>

#include "base/result.h"

namespace vesko::updates {

inline constexpr std::string_view kArchiveCommand = "vesko";
inline constexpr std::string_view kArchiveWindowPart = "vesko-window";

// The two executables' bytes, as views into the archive.
struct ProgramPair {
  std::string_view command;
  std::string_view window_part;
};

// Reads the archive; the error says what is wrong with it.
Result<ProgramPair> read_update_archive(std::string_view archive);

}  // namespace vesko::updates
