// settings.json as the application finds it on disk.
#include "shell/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vesko {

namespace {

// The copy goes through a temporary file and a rename, so an older copy is never replaced by a
// half-written one. Owner-only, like settings.json itself: it names the account.
Status keep_copy(const std::filesystem::path& bad, std::string_view bytes) {
  std::filesystem::path tmp = bad;
  tmp += ".tmp";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return err(fmt::format("{}: {}", tmp.string(), os_error_text(errno)));
  ::fchmod(fd.get(), 0600);
  Status wrote = write_all(fd.get(), bytes);
  if (wrote && ::fsync(fd.get()) != 0) wrote = err(os_error_text(errno));
  fd.reset();
  if (wrote && ::rename(tmp.c_str(), bad.c_str()) != 0)
    wrote = err(fmt::format("{}: {}", bad.string(), os_error_text(errno)));
  if (!wrote) {
    ::unlink(tmp.c_str());
    return wrote;
  }
  return {};
}

}  // namespace

std::filesystem::path bad_settings_path(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  bad += ".bad";
  return bad;
}

LoadedSettings read_settings_file(const std::filesystem::path& path) {
  LoadedSettings out{default_settings(), std::nullopt};
  std::error_code ec;
  // A first start has no file: nothing to warn about and nothing to keep.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return out;
  Result<std::string> text = read_file(path);
  if (!text) {
    log::warn(kSettingsTarget, "settings file unreadable ({}), using defaults", text.error());
    out.reset_notice = fmt::format(
        "Vesko couldn't read its settings file \"{}\" ({}), so it started with the default "
        "settings. The file is left as it is; settings can't be changed until Vesko can read it.",
        path.filename().string(), os_failure_reason(text.error()));
    return out;
  }
  Result<Settings> read = valid_utf8(*text)
                              ? read_settings_text(*text)
                              : Result<Settings>(err("the file is not valid UTF-8 text"));
  if (read) {
    out.settings = std::move(read).value();
    return out;
  }
  // Keep the damaged file before the warn line: whoever reads the line should find the copy.
  std::filesystem::path bad = bad_settings_path(path);
  Status kept = keep_copy(bad, *text);
  log::warn(kSettingsTarget, "settings file unreadable ({}), using defaults", read.error());
  if (kept) {
    log::warn(kSettingsTarget, "settings: the unreadable file was kept as {}", bad.string());
    out.reset_notice = fmt::format(
        "Vesko couldn't read its settings, so they were reset to the defaults. The old "
        "settings file is kept as {}.",
        bad.string());
  } else {
    log::warn(kSettingsTarget, "settings: could not keep the unreadable file ({})", kept.error());
    out.reset_notice = fmt::format(
        "Vesko couldn't read its settings, so they were reset to the defaults. The old "
        "settings file couldn't be kept ({}).",
        kept.error());
  }
  return out;
}

Settings load_settings_file(const std::filesystem::path& path) {
  return read_settings_file(path).settings;
}

}  // namespace vesko
