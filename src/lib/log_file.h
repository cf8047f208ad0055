// The log file, vesko.log in the log folder, rolled over to vesko.log.old at start once it has
// grown past 5 MiB.
#pragma once

#include <cstdint>
#include <optional>

#include "base/folders.h"
#include "base/unique_fd.h"

namespace vesko {

inline constexpr std::uint64_t kLogRolloverBytes = 5'242'880;

// The log file opened for appending (created when missing), or nothing. No failure is reported:
// without a file the program logs to the console only.
std::optional<UniqueFd> open_log_file(const Getenv& env = process_env());

// A file of `size` bytes is moved aside before it is appended to; one of exactly the limit stays.
inline bool needs_rollover(std::uint64_t size) {
  return size > kLogRolloverBytes;
}

}  // namespace vesko
