#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/atomic_file.h"
#include "base/program_file.h"

namespace vesko::updates {
namespace fs = std::filesystem;

namespace {

UpdaterError file_system(std::string text) {
  return {UpdateErrorKind::file_system, std::move(text)};
}

// Every descriptor above the standard three is closed by the exec; if the exec fails they stay
// open and usable, since only their flag changed.
void mark_close_on_exec() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

UpdaterResult<fs::path> running_executable() {
  auto command = running_command();
  if (!command) return err(file_system(std::move(command).error()));
  return std::move(*command);
}

fs::path backup_path(const fs::path& executable) {
  fs::path backup = executable;
  backup += ".old";
  return backup;
}

UpdaterResult<void> swap_in_executable(const fs::path& executable, std::string_view bytes) {
  const fs::path backup = backup_path(executable);
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT)
    return err(file_system(
        fmt::format("removing the old backup {}: {}", backup.string(), os_error_text(errno))));
  // A second name for the running file: the backup costs no copy and can't be half-written.
  if (::link(executable.c_str(), backup.c_str()) != 0)
    return err(file_system(fmt::format("keeping {} as {}: {}", executable.string(), backup.string(),
                                       os_error_text(errno))));
  if (auto written = write_file_atomic(executable, bytes); !written) {
    ::unlink(backup.c_str());
    return err(file_system(fmt::format("writing {}: {}", executable.string(), written.error())));
  }
  return {};
}

UpdaterResult<void> restore_backup(const fs::path& executable) {
  const fs::path backup = backup_path(executable);
  if (::rename(backup.c_str(), executable.c_str()) != 0)
    return err(file_system(fmt::format(
        "installing failed and the previous application could not be restored from {}: {}",
        backup.string(), os_error_text(errno))));
  return {};
}

int exec_program(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(executable.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  mark_close_on_exec();
  // The new process keeps this thread's signal mask; it must start with none blocked.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(executable.c_str(), argv.data());
  return errno;
}

UpdaterError install_and_exec(const fs::path& executable, const DownloadedUpdate& update,
                              const std::vector<std::string>& args, const ExecFn& exec) {
  if (auto swapped = swap_in_executable(executable, update.bytes); !swapped)
    return std::move(swapped).error();
  const int failed = exec(executable, args);
  if (auto restored = restore_backup(executable); !restored) return std::move(restored).error();
  return {UpdateErrorKind::other,
          fmt::format("starting {}: {}", executable.string(), os_error_text(failed))};
}

}  // namespace vesko::updates
