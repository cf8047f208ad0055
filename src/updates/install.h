// Installing a downloaded update on this system: the new executable is written beside the
// running one (same folder, so the same file system), the running one is kept as a backup
// under "<name>.old", the new one takes its place in one rename, and the process executes it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updater.h"

namespace vesko::updates {

// The command of the running executable, by its real path (symlinks resolved): the file an
// update replaces and starts again.
UpdaterResult<std::filesystem::path> running_executable();

// "<name>.old" beside the executable.
std::filesystem::path backup_path(const std::filesystem::path& executable);

// Keeps the executable as its backup and puts `bytes` in its place with the same permissions.
// On failure the executable is as it was and no backup or temporary file is left behind.
UpdaterResult<void> swap_in_executable(const std::filesystem::path& executable,
                                       std::string_view bytes);

// Puts the backup back in the executable's place, after the new version failed to start.
UpdaterResult<void> restore_backup(const std::filesystem::path& executable);

// Replaces the process with `executable` run with `args`; returns only when that failed, with
// the errno. The default is execv, after every open file of the process except the standard
// three was marked close-on-exec, so the new version inherits no locks or sockets.
using ExecFn = std::function<int(const std::filesystem::path& executable,
                                 const std::vector<std::string>& args)>;
int exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Swap, then exec. Returns only on failure, after putting the old executable back.
UpdaterError install_and_exec(const std::filesystem::path& executable,
                              const DownloadedUpdate& update, const std::vector<std::string>& args,
                              const ExecFn& exec = exec_program);

}  // namespace vesko::updates
