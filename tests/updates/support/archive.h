// Update archives made at test time with the tar tool, as a release is made.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vesko::testing_support {

// A tar of `files` (name, bytes), in that order, written by `tar` with `options` added
// ("--format=ustar", ...).
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files,
                   const std::vector<std::string>& options = {});

// The archive an update brings: "vesko" and "vesko-window".
std::string update_archive(const std::string& command, const std::string& window_part);

}  // namespace vesko::testing_support
