// The save of settings.json: a temporary file beside it, synced, then renamed over it, so the
// file is always either the old settings or the new ones, never half of either. Not
// write_file_atomic: the temporary has a fixed name, and the file must end up owner-only
// whatever rights an older file had.
#include "dictation/settings_file.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/folders.h"
#include "base/unique_fd.h"
#include "shell/settings.h"

namespace vesko {

namespace {

Err<std::string> os_error(std::string_view what, const std::filesystem::path& path, int code) {
  return err(fmt::format("{} {}: {}.", what, path.string(), os_error_text(code)));
}

Status write_temp(const std::filesystem::path& tmp, std::string_view bytes) {
  // Owner-only: the file names the account. fchmod covers a leftover temporary file that was
  // created with wider rights.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return os_error("Couldn't create", tmp, errno);
  // A half-written temporary file would only hold part of the account's settings.
  auto fail = [&](std::string_view what) -> Status {
    int code = errno;
    fd.reset();
    ::unlink(tmp.c_str());
    return os_error(what, tmp, code);
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("Couldn't set the rights of");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Couldn't write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail("Couldn't write");
  if (::close(fd.release()) != 0) return fail("Couldn't write");
  return {};
}

// Makes the rename itself durable; a failure here changes nothing the user could see now, so it
// is not reported.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// The settings file is there but can't be read (a change of its rights, a disk error): saving
// now would put the defaults the start fell back on in place of what the user had.
Status refuse_unreadable(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd || errno == ENOENT || errno == ENOTDIR) return {};
  const int code = errno;
  return err(fmt::format(
      "Vesko can't read its settings file \"{}\" ({}), so it leaves the file as it is and "
      "doesn't save this change. Give your account read access to the file, or remove it, and "
      "try again.",
      path.filename().string(), os_failure_reason(code)));
}

}  // namespace

std::filesystem::path settings_temp_path(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

Status save_settings_file(const Settings& settings, const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    // settings.json names the account: its folder is the user's alone, like the file.
    if (Status made = folders::make_private_folder(folder); !made) return made;
  }
  std::filesystem::path tmp = settings_temp_path(path);
  if (Status wrote = write_temp(tmp, write_settings_text(settings)); !wrote) return wrote;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return os_error("Couldn't replace", path, code);
  }
  sync_folder(folder);
  return {};
}

SettingsCell::SettingsCell(std::filesystem::path path, Settings initial)
    : path_(std::move(path)), settings_(std::move(initial)), unread_(!refuse_unreadable(path_)) {}

Settings SettingsCell::clone() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

Status SettingsCell::update(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(mutex_);
  if (Status readable = refuse_unreadable(path_); !readable) {
    unread_ = true;
    return readable;
  }
  // Readable again: the change applies to what the file holds, not to the defaults in memory.
  if (unread_) {
    settings_ = load_settings_file(path_);
    unread_ = false;
  }
  Settings next = settings_;
  change(next);
  if (Status saved = save_settings_file(next, path_); !saved) return saved;
  settings_ = std::move(next);
  return {};
}

}  // namespace vesko
