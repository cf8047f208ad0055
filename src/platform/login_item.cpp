#include "platform/login_item.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "base/unique_fd.h"

namespace vesko::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Written beside the entry and renamed over it, so a session that starts meanwhile never
// reads half an entry.
Status write_replacing(const std::filesystem::path& file, std::string_view content) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec)
    return err(fmt::format("Couldn't create the folder {}: {}.", file.parent_path().string(),
                           ec.message()));
  std::random_device random;
  const std::filesystem::path temp =
      file.parent_path() / fmt::format(".{}.{:08x}.tmp", file.filename().string(), random());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return err(fmt::format("Couldn't write {}: {}.", temp.string(), std::strerror(errno)));
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::unlink(temp.c_str());
      return err(fmt::format("Couldn't write {}: {}.", temp.string(), std::strerror(e)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return err(fmt::format("Couldn't write {}: {}.", file.string(), std::strerror(e)));
  }
  return {};
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string quoted;
  if (argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos) {
    quoted += '"';
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = argument;
  }
  std::string out;
  for (char c : quoted) {
    if (c == '%')
      out += "%%";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

Result<std::string> autostart_entry(std::string_view executable,
                                    const std::vector<std::string>& args) {
  auto one_line = [](std::string_view s) { return s.find_first_of("\n\r") == s.npos; };
  if (!one_line(executable))
    return err("The program's path holds a line break, so it can't start at login.");
  std::string exec = exec_argument(executable);
  for (const auto& a : args) {
    if (!one_line(a)) return err("An argument holds a line break, so it can't start at login.");
    exec += ' ';
    exec += exec_argument(a);
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vesko\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
}

XdgLoginItem::XdgLoginItem(std::filesystem::path entry_file, std::filesystem::path executable,
                           std::vector<std::string> args)
    : entry_file_(std::move(entry_file)),
      executable_(std::move(executable)),
      args_(std::move(args)) {}

Result<bool> XdgLoginItem::is_enabled() {
  std::error_code ec;
  const bool exists = std::filesystem::exists(entry_file_, ec);
  if (ec) return err(fmt::format("Couldn't read {}: {}.", entry_file_.string(), ec.message()));
  if (!exists) return false;
  std::ifstream in(entry_file_);
  if (!in) return err(fmt::format("Couldn't read {}.", entry_file_.string()));
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = l.find('=');
    if (!in_main_group || eq == std::string_view::npos) continue;
    if (trim(l.substr(0, eq)) == "Hidden" && trim(l.substr(eq + 1)) == "true") return false;
  }
  return true;
}

Status XdgLoginItem::enable() {
  auto entry = autostart_entry(executable_.string(), args_);
  if (!entry) return err(std::move(entry).error());
  return write_replacing(entry_file_, *entry);
}

Status XdgLoginItem::disable() {
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT)
    return err(fmt::format("Couldn't remove {}: {}.", entry_file_.string(), std::strerror(errno)));
  return {};
}

std::filesystem::path default_autostart_entry() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "") / ".config";
  }
  return base / "autostart" / "com.korvenal.vesko.desktop";
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("Couldn't find the running program: {}.", ec.message()));
  return path;
}

}  // namespace vesko::platform
