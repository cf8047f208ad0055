/*
 * Replaces, creates, moves and reads whole files through direct system calls, and turns errno
 * values into text and back. A replacement runs in a fixed order: fill copies the old mode, writes
 * and syncs the temporary, then write_file_atomic closes it, renames it and syncs the folder.
 * Failures travel as text built by os_error_text, and error_number_of parses the number back out
 * of it, so those two must change together.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fmt/core.h>

namespace vesko {

namespace {

Status os_error(int errnum) {
  return err(os_error_text(errnum));
}

// The temporary shares the target's folder because rename can't cross file systems. For "a.txt" in
// process 4711 the name is ".a.txt.4711-" plus 16 hex digits and ".tmp". Each thread has its own
// generator, so no lock is needed.
std::filesystem::path unique_tmp_beside(const std::filesystem::path& target) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return target.parent_path() /
         fmt::format(".{}.{}-{:016x}.tmp", target.filename().string(), ::getpid(), rng());
}

// Writes and syncs the temporary; the caller removes it on failure.
Status fill(int fd, std::string_view bytes, const std::filesystem::path& target) {
  // The mode is set before the first byte is written, so the content never sits under a wider mode
  // than the target's. The mask drops the file type: 0100640 becomes 0640. With no target, stat
  // fails and the mode given to open stays.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) {
    return os_error(errno);
  }
  if (auto written = write_all(fd, bytes); !written) return written;
  // This must come before the rename, or a crash could leave the target's name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) return os_error(errno);
  return {};
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A write that takes nothing would repeat for ever.
    if (n == 0) return err("failed to write whole buffer");
    // After a short write the loop goes on with the rest: if 4 of 10 bytes were taken, the next
    // call starts at the fifth.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

std::string os_failure_reason(int errnum) {
  switch (errnum) {
    case ENOSPC:
      return "the disk is full";
    case EDQUOT:
      return "your disk quota is used up";
    case EACCES:
    case EPERM:
      return "Vesko doesn't have permission";
    case EROFS:
      return "the disk is read-only";
    case ENOTDIR:
      return "a file is where a folder belongs";
    case EISDIR:
      return "a folder is where the file belongs";
    case ENOENT:
      return "its folder is gone";
    case EIO:
      return "the disk reported an error";
    default: {
      // Only a capital followed by something other than a capital is lowered: "Invalid argument"
      // becomes "invalid argument", while a text that opens with an abbreviation keeps it.
      std::string text = std::strerror(errnum);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
          (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

std::optional<int> error_number_of(std::string_view error_text) {
  // SQLite's primary texts: its errors carry no errno.
  static constexpr std::pair<std::string_view, int> kDatabaseTexts[] = {
      {"database or disk is full", ENOSPC},
      {"disk I/O error", EIO},
      {"access permission denied", EACCES},
  };
  for (const auto& [text, errnum] : kDatabaseTexts)
    if (error_text.find(text) != std::string_view::npos) return errnum;
  static constexpr std::string_view kMark = "(os error ";
  // The last mark counts, so a text that wraps another error yields the number at its very end.
  const auto at = error_text.rfind(kMark);
  if (at == std::string_view::npos || error_text.empty() || error_text.back() != ')')
    return std::nullopt;
  // For "x (os error 28)", 15 characters with the mark at 2, the length is 15 - 1 - 2 - 10 = 2,
  // which gives "28". It can't go below zero, because the mark ends in a blank and the text in
  // ")".
  const std::string_view digits =
      error_text.substr(at + kMark.size(), error_text.size() - 1 - at - kMark.size());
  // Four digits at most keep the sum below within an int.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int errnum = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    errnum = errnum * 10 + (c - '0');
  }
  return errnum;
}

std::string os_failure_reason(std::string_view error_text) {
  const std::optional<int> errnum = error_number_of(error_text);
  return errnum ? os_failure_reason(*errnum) : std::string(error_text);
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const std::optional<std::filesystem::path>& tmp, mode_t mode) {
  std::filesystem::path tmp_path = tmp ? *tmp : unique_tmp_beside(target);
  // A named temporary may be a leftover of a crash and is replaced; a generated one is new.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (tmp ? O_TRUNC : O_EXCL);
  UniqueFd fd(::open(tmp_path.c_str(), flags, mode));
  if (!fd) return os_error(errno);

  Status filled = fill(fd.get(), bytes, target);
  // close can still report a failed write, so it is checked before the rename. release gives the
  // descriptor up first, so it isn't closed a second time.
  if (filled && ::close(fd.release()) != 0) filled = os_error(errno);
  if (filled && ::rename(tmp_path.c_str(), target.c_str()) != 0) filled = os_error(errno);
  if (!filled) {
    fd.reset();
    ::unlink(tmp_path.c_str());
    return filled;
  }

  // The new content is in place; syncing the folder only makes the rename itself durable, and
  // its failure must not make the caller think the write was lost.
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

Result<UniqueFd> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  // O_CREAT with O_EXCL makes the check and the creation one step; a symbolic link at the path
  // counts as existing, even a dangling one.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return err(os_error_text(errno));
  return fd;
}

std::FILE* open_private_stream(const std::filesystem::path& path, bool exclusive) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) return nullptr;
  std::FILE* f = ::fdopen(fd.get(), "wb");
  // The stream owns the descriptor only once fdopen has succeeded; until then it stays with fd.
  if (f) (void)fd.release();
  return f;
}

Status rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  // These two mean that the flag or the call isn't supported. Any other error, such as EEXIST, is
  // the final answer.
  if (e != EINVAL && e != ENOSYS) return os_error(e);
  // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return os_error(errno);
  // Both names now lead to the same file. If the old one can't be removed, the new one is taken
  // back, and the errno is saved first because the second unlink may overwrite it.
  if (::unlink(from.c_str()) != 0) {
    int unlink_error = errno;
    ::unlink(to.c_str());
    return os_error(unlink_error);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return err(os_error_text(errno));
  std::string out;
  char buffer[65536];
  // Reads until end of file instead of asking for the size, so a file that reports size 0, as many
  // in /proc do, is still read in full. An error discards what was read so far.
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vesko
