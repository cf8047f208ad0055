/*
 * Replaces the program's two executables on disk and executes the new command, putting the old
 * pair back if that fails. install_and_exec drives it: the archive is parsed into two views,
 * swap_in_program writes both new files, links both backups and only then renames, and the exec
 * comes last. Everything before the first rename leaves the installed names alone, so a failure
 * there only needs the extra names removed. The backups outlive a successful swap because
 * restore_backup needs them when the exec returns. The views point into the update's bytes, which
 * must stay alive until the swap is done.
 */
#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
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
  // Linux lists the process's open descriptors here by number. When the folder can't be opened, no
  // descriptor is marked and the exec goes ahead all the same.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Entries such as "." and ".." hold no number and are skipped, as is the descriptor this
    // listing itself uses, which is closed below.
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

fs::path backup_path(const fs::path& file) {
  fs::path backup = file;
  // Appends to the file name itself, where /= would name a file inside a folder.
  backup += ".old";
  return backup;
}

namespace {

// One of the pair's files on its way in: written to `fresh` beside `target`, which is kept
// under `backup` before `fresh` takes its place.
struct Incoming {
  fs::path target;
  std::string_view bytes;
  fs::path fresh;
  fs::path backup;
};

// For /opt/x/vesko this gives /opt/x/vesko.new and /opt/x/vesko.old. Both are derived before
// target is moved from.
Incoming incoming(fs::path target, std::string_view bytes) {
  fs::path fresh = target;
  fresh += ".new";
  fs::path backup = backup_path(target);
  return {std::move(target), bytes, std::move(fresh), std::move(backup)};
}

// The new file, whole and on disk, with the permissions of the file it replaces.
UpdaterResult<void> write_fresh(const Incoming& in) {
  // Read before anything is created, so a missing target fails here and leaves nothing behind.
  struct stat st {};
  if (::stat(in.target.c_str(), &st) != 0)
    return err(
        file_system(fmt::format("reading {}: {}", in.target.string(), os_error_text(errno))));
  ::unlink(in.fresh.c_str());  // one an interrupted install left behind
  auto fd = create_exclusive(in.fresh, 0700);
  Status written = fd ? write_all(fd->get(), in.bytes) : err(fd.error());
  // The file starts as 0700 and gets its final mode only once its content is complete. The mask
  // keeps the permission, setuid, setgid and sticky bits and drops the file type.
  if (written && ::fchmod(fd->get(), st.st_mode & 07777) != 0) written = err(os_error_text(errno));
  // Must come before the rename: otherwise a crash could leave the installed name on a file whose
  // bytes never reached the disk.
  if (written && ::fsync(fd->get()) != 0) written = err(os_error_text(errno));
  if (!written) {
    if (fd) ::unlink(in.fresh.c_str());
    return err(file_system(fmt::format("writing {}: {}", in.fresh.string(), written.error())));
  }
  return {};
}

// A second name for the installed file: the backup costs no copy and can't be half-written.
UpdaterResult<void> keep_backup(const Incoming& in) {
  // link refuses an existing name, so the previous backup has to go first. Having none is normal.
  if (::unlink(in.backup.c_str()) != 0 && errno != ENOENT)
    return err(file_system(
        fmt::format("removing the old backup {}: {}", in.backup.string(), os_error_text(errno))));
  // Both names now mean the same file. Renaming the new file over target later takes away only
  // that name, and the old content lives on under backup.
  if (::link(in.target.c_str(), in.backup.c_str()) != 0)
    return err(file_system(fmt::format("keeping {} as {}: {}", in.target.string(),
                                       in.backup.string(), os_error_text(errno))));
  return {};
}

// A rename survives a power loss only once its folder is synced. Failure is ignored, since the
// files are already in place by then.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

UpdaterResult<void> swap_in_program(const fs::path& command, const ProgramPair& pair) {
  // The window part goes in first: the command that starts it comes last.
  const Incoming files[] = {incoming(window_part_of(command), pair.window_part),
                            incoming(command, pair.command)};
  // Both counts are prefixes of files: undo(2, 1) removes both new files and the first backup. It
  // doesn't touch the targets, so it is enough only while neither has been replaced.
  auto undo = [&](std::size_t written, std::size_t backed_up) {
    for (std::size_t i = 0; i < written; ++i) ::unlink(files[i].fresh.c_str());
    for (std::size_t i = 0; i < backed_up; ++i) ::unlink(files[i].backup.c_str());
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    if (auto written = write_fresh(files[i]); !written) {
      // Only the files before i are counted, since write_fresh removes its own on failure.
      undo(i, 0);
      return written;
    }
  }
  for (std::size_t i = 0; i < std::size(files); ++i) {
    if (auto kept = keep_backup(files[i]); !kept) {
      undo(std::size(files), i);
      return kept;
    }
  }
  const auto& [part, cmd] = files;
  if (::rename(part.fresh.c_str(), part.target.c_str()) != 0) {
    // Saved first, because the unlinks in undo can overwrite errno.
    const int error = errno;
    undo(std::size(files), std::size(files));
    return err(file_system(
        fmt::format("putting {} in place: {}", part.target.string(), os_error_text(error))));
  }
  if (::rename(cmd.fresh.c_str(), cmd.target.c_str()) != 0) {
    const int error = errno;
    std::string text =
        fmt::format("putting {} in place: {}", cmd.target.string(), os_error_text(error));
    // The window part is already the new one, so its backup is renamed over it, which also uses up
    // the backup's name. If that fails, the backup stays on disk as the last copy of the old file.
    // The command was never replaced, so its extra names are just removed.
    if (::rename(part.backup.c_str(), part.target.c_str()) != 0)
      text += fmt::format("; the previous {} could not be restored from {}: {}",
                          part.target.string(), part.backup.string(), os_error_text(errno));
    ::unlink(cmd.fresh.c_str());
    ::unlink(cmd.backup.c_str());
    return err(file_system(std::move(text)));
  }
  sync_folder(command.parent_path());
  return {};
}

// Goes on after a failure, so one missing backup doesn't keep the other file from coming back; the
// failures are reported together. Success uses up the backups, so a second call would find none.
UpdaterResult<void> restore_backup(const fs::path& command) {
  std::vector<std::string> failed;
  for (const fs::path& target : {window_part_of(command), command}) {
    const fs::path backup = backup_path(target);
    if (::rename(backup.c_str(), target.c_str()) != 0)
      failed.push_back(fmt::format("{}: {}", backup.string(), os_error_text(errno)));
  }
  if (!failed.empty())
    return err(file_system(
        fmt::format("installing failed and the previous application could not be restored from {}",
                    fmt::join(failed, ", "))));
  sync_folder(command.parent_path());
  return {};
}

int exec_program(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(executable.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Taken only once owned is complete, as adding strings could move the earlier ones and leave
  // these pointers dangling. The first entry is the program's own path, and execv needs the null
  // at the end.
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

UpdaterError install_and_exec(const fs::path& command, const DownloadedUpdate& update,
                              const std::vector<std::string>& args, const ExecFn& exec) {
  auto pair = read_update_archive(update.bytes);
  if (!pair)
    return {UpdateErrorKind::other,
            fmt::format("the update's archive can't be read: {}", pair.error())};
  // No restore is needed here, since swap_in_program undoes its own steps when it fails.
  if (auto swapped = swap_in_program(command, *pair); !swapped) return std::move(swapped).error();
  const int failed = exec(command, args);
  // Reaching this line means the exec failed. A failed restore is reported in place of the exec's
  // error, because it leaves the installation without its old pair.
  if (auto restored = restore_backup(command); !restored) return std::move(restored).error();
  return {UpdateErrorKind::other,
          fmt::format("starting {}: {}", command.string(), os_error_text(failed))};
}

}  // namespace vesko::updates
