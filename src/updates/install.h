// Installing a downloaded update on this system. The program is two files side by side, the
// command and its window part (base/program_file.h), and an update replaces both as one step:
// the new files are written and synced beside the old ones (same folder, so the same file
// system), the old ones are kept as backups under "<name>.old", the window part is renamed into
// place and the command last, and the process executes the new command. A start meanwhile runs
// the old pair, or the new window part from the old command, never half of a file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/archive.h"
#include "updates/updater.h"

namespace vesko::updates {

// The command of the running executable, by its real path (symlinks resolved): the file an
// update replaces and starts again.
UpdaterResult<std::filesystem::path> running_executable();

// "<name>.old" beside the file.
std::filesystem::path backup_path(const std::filesystem::path& file);

// Keeps the command and its window part as their backups and puts the pair in their places,
// each with the permissions of the file it replaces. On failure both are as they were and no
// temporary file is left behind.
UpdaterResult<void> swap_in_program(const std::filesystem::path& command, const ProgramPair& pair);

// Puts both backups back in their places, after the new version failed to start.
UpdaterResult<void> restore_backup(const std::filesystem::path& command);

// Replaces the process with `executable` run with `args`; returns only when that failed, with
// the errno. The default is execv, after every open file of the process except the standard
// three was marked close-on-exec, so the new version inherits no locks or sockets.
using ExecFn = std::function<int(const std::filesystem::path& executable,
                                 const std::vector<std::string>& args)>;
int exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Reads the update's archive, swaps the pair in, then execs the command. Returns only on
// failure, after putting the old pair back.
UpdaterError install_and_exec(const std::filesystem::path& command, const DownloadedUpdate& update,
                              const std::vector<std::string>& args,
                              const ExecFn& exec = exec_program);

}  // namespace vesko::updates
