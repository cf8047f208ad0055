/*
 * Derives the program's paths from an environment lookup that the caller passes in, and creates
 * private folders and files. The lookups build on each other: absolute_var accepts a variable,
 * base falls back to HOME, and app_folder adds the program's identifier. Most of this is plain
 * path arithmetic, but documents_dir reads a file and runtime_dir may create a folder. The
 * functions that create things also accept what is already there, each with its own rule about
 * changing its permissions.
 */
#include "base/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "base/atomic_file.h"
#include "base/text.h"

namespace vesko {

Getenv process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    // The value is copied at once, since a later change to the environment may invalidate the
    // pointer. A variable set to nothing comes back as an empty string, which absolute_var then
    // treats like an unset one.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

namespace folders {

namespace {

std::optional<path> absolute_var(const Getenv& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return path(*value);
}

std::optional<path> home(const Getenv& env) {
  return absolute_var(env, "HOME");
}

// The XDG base folder: its variable when absolute, else HOME joined with the default.
std::optional<path> base(const Getenv& env, const char* variable, const char* fallback) {
  // With XDG_DATA_HOME set to "data" and HOME to "/home/u", the relative value is passed over and
  // the result is /home/u/.local/share.
  if (auto value = absolute_var(env, variable)) return value;
  if (auto h = home(env)) return *h / fallback;
  return std::nullopt;
}

std::optional<path> app_folder(const Getenv& env, const char* variable, const char* fallback) {
  if (auto b = base(env, variable, fallback)) return *b / std::string(kAppIdentifier);
  return std::nullopt;
}

std::optional<path> config_home(const Getenv& env) {
  return base(env, "XDG_CONFIG_HOME", ".config");
}

}  // namespace

// Lines that don't parse are skipped, and the last usable one wins. With home /home/u, the line
// XDG_DOCUMENTS_DIR="$HOME/Docs/" gives /home/u/Docs.
std::optional<path> parse_documents_dir(std::string_view user_dirs, const path& home) {
  std::optional<path> found;
  std::istringstream lines{std::string(user_dirs)};
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = trim_line_blanks(raw);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    if (line.substr(0, key.size()) != key) continue;
    line = trim_line_blanks(line.substr(key.size()));
    // The key was compared only as a prefix; this check turns away longer names such as
    // XDG_DOCUMENTS_DIR_OLD.
    if (line.empty() || line[0] != '=') continue;
    line = trim_line_blanks(line.substr(1));
    if (line.size() < 2 || line[0] != '"') continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      char c = line[i];
      // A backslash takes the next character as it is, so an escaped quote doesn't end the value.
      // Whatever follows the closing quote is ignored.
      if (c == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value.push_back(c);
      }
    }
    if (!closed) continue;
    // "$HOME/Documents/" and "$HOME/Documents" are the same folder and must give one path.
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // HOME is expanded only when it is the whole value or is followed by a slash. Something like
    // "$HOMEX/a" or "Docs" matches no branch and leaves an earlier result standing.
    if (value == "$HOME") {
      found = home;
    } else if (value.rfind("$HOME/", 0) == 0) {
      found = home / value.substr(6);
    } else if (!value.empty() && value[0] == '/') {
      found = path(value);
    }
  }
  return found;
}

std::optional<path> config_dir(const Getenv& env) {
  return app_folder(env, "XDG_CONFIG_HOME", ".config");
}
std::optional<path> data_dir(const Getenv& env) {
  return app_folder(env, "XDG_DATA_HOME", ".local/share");
}
std::optional<path> cache_dir(const Getenv& env) {
  return app_folder(env, "XDG_CACHE_HOME", ".cache");
}
std::optional<path> log_dir(const Getenv& env) {
  return app_folder(env, "XDG_STATE_HOME", ".local/state");
}

std::optional<path> documents_dir(const Getenv& env) {
  auto h = home(env);
  // HOME is needed even when XDG_CONFIG_HOME is set, because the file's values may refer to it.
  if (auto config = config_home(env); config && h) {
    std::ifstream in(*config / "user-dirs.dirs");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      if (auto documents = parse_documents_dir(text.str(), *h)) return documents;
    }
  }
  // Reached when the file can't be opened or has no usable entry; still nullopt when HOME isn't
  // absolute.
  return h;
}

std::optional<path> notes_dir(const Getenv& env) {
  if (auto documents = documents_dir(env)) return *documents / std::string(kNotesFolderName);
  return std::nullopt;
}

std::optional<path> runtime_dir(const Getenv& env, const path& tmp) {
  if (auto value = absolute_var(env, "XDG_RUNTIME_DIR")) return value;
  uid_t uid = ::getuid();
  path folder = tmp / (std::string(kAppIdentifier) + "-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Anyone can make folders in /tmp: use it only when it is ours, a real folder, and private.
  struct stat st {};
  // lstat doesn't follow a symbolic link, so a link placed at this name fails the folder test
  // below.
  if (::lstat(folder.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
  // Ownership is settled before this point. A mode of 0755 leaves 0055 under the mask and is
  // tightened; 0700 leaves 0 and needs no chmod.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

Status make_private_folder(const path& folder) {
  std::error_code ec;
  // Parents are made first with the default mode, so only the last folder gets 0700.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec)
    return err(fmt::format("Couldn't create the folder {}: {}", folder.parent_path().string(),
                           os_error_text(ec.value())));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return err(
        fmt::format("Couldn't create the folder {}: {}", folder.string(), os_error_text(errno)));
  struct stat st {};
  // stat follows links, so a link to a folder is accepted here, unlike in runtime_dir.
  if (::stat(folder.c_str(), &st) != 0)
    return err(
        fmt::format("Couldn't read the folder {}: {}", folder.string(), os_error_text(errno)));
  if (!S_ISDIR(st.st_mode)) return err(fmt::format("{} is not a folder.", folder.string()));
  // Only a folder owned by the effective user is changed; another owner's is left as it is, and
  // the call still succeeds.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return err(fmt::format("Couldn't make the folder {} private: {}", folder.string(),
                           os_error_text(errno)));
  return {};
}

Status make_folder_private_when_new(const path& folder) {
  const std::string name = folder.filename().string();
  auto refuse = [&name](int errnum) {
    return err(
        fmt::format("Couldn't create the folder \"{}\": {}.", name, os_failure_reason(errnum)));
  };
  struct stat st {};
  // An existing folder returns here, before anything is created or changed. If stat fails for
  // whatever reason, the steps below try to create the folder and report their own error.
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return refuse(ENOTDIR);
    return {};
  }
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return refuse(ec.value());
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  // Saved because the stat below may overwrite errno.
  const int e = errno;
  // Made by someone else in the meantime: theirs, and left as it is.
  if (e == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // EEXIST at this point means that the name is taken by something other than a folder, so the
  // ENOTDIR wording fits: "a file is where a folder belongs".
  return refuse(e == EEXIST ? ENOTDIR : e);
}

Result<UniqueFd> open_private_file(const path& file, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  UniqueFd fd(::open(file.c_str(), flags, 0600));
  if (!fd) return err(fmt::format("Couldn't open {}: {}", file.string(), os_error_text(errno)));
  struct stat st {};
  // The 0600 given to open applies only to a file it creates, so an existing one is narrowed here:
  // 0644 & 0700 gives 0600. fstat works on the open descriptor, so the file checked is the one
  // opened. Devices and other users' files are left alone, and a failed fchmod doesn't fail the
  // call.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 0077) != 0)
    (void)::fchmod(fd.get(), st.st_mode & 0700);
  return fd;
}

std::optional<path> autostart_file(const Getenv& env) {
  // Built on config_home instead of config_dir, because the autostart folder is shared by all
  // applications and the identifier belongs in the file name.
  if (auto config = config_home(env)) {
    return *config / "autostart" / (std::string(kAppIdentifier) + ".desktop");
  }
  return std::nullopt;
}

std::optional<path> icon_file(const Getenv& env) {
  if (auto data = base(env, "XDG_DATA_HOME", ".local/share")) {
    return *data / "icons" / "hicolor" / "256x256" / "apps" /
           (std::string(kAppIdentifier) + ".png");
  }
  return std::nullopt;
}

}  // namespace folders
}  // namespace vesko
