/*
 * Maps between the command's path and its window part by name alone, and finds the running file
 * through /proc/self/exe.
 */
#include "base/program_file.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include <fmt/core.h>

namespace vesko {

std::filesystem::path window_part_of(const std::filesystem::path& command) {
  std::filesystem::path part = command;
  // Appends to the file name itself; /= would add a path component.
  part += std::string(kWindowPartSuffix);
  return part;
}

std::filesystem::path command_of(const std::filesystem::path& running) {
  const std::string name = running.filename().string();
  // "vesko-window" (12 characters) loses 7 and gives "vesko". A file named just "-window" is
  // returned unchanged, since its command would have an empty name.
  if (name.size() <= kWindowPartSuffix.size() || !name.ends_with(kWindowPartSuffix)) return running;
  return running.parent_path() / name.substr(0, name.size() - kWindowPartSuffix.size());
}

Result<std::filesystem::path> running_program_file() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("Couldn't find the running program: {}.", ec.message()));
  // The link's text alone can't tell a file named "... (deleted)" from a removed one; the file
  // it names must be the one that runs.
  struct stat named {
  }, running{};
  // Device and inode together identify a file; stat on /proc/self/exe reaches the running one even
  // after its name is gone.
  if (::stat(exe.c_str(), &named) != 0 || ::stat("/proc/self/exe", &running) != 0 ||
      named.st_dev != running.st_dev || named.st_ino != running.st_ino)
    return err(fmt::format(
        "The running program's file {} was removed or replaced; start Vesko again.", exe.string()));
  return exe;
}

Result<std::filesystem::path> running_command() {
  auto exe = running_program_file();
  if (!exe) return exe;
  return command_of(*exe);
}

}  // namespace vesko
