// Starting with the desktop session: an XDG autostart entry for the running executable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vesko::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> is_enabled() = 0;
  // Writes the entry anew, for the executable and arguments of this moment.
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// One argument of an Exec line, quoted as the desktop-entry format asks: arguments with a
// reserved character go in double quotes with ", `, $ and \ escaped, "%" is doubled, and the
// whole line is then escaped as a string value (backslashes doubled).
std::string exec_argument(std::string_view argument);

// The whole autostart entry for `executable` started with `args`. An error when a text can't
// be put on one line (it holds a line break).
Result<std::string> autostart_entry(std::string_view executable,
                                    const std::vector<std::string>& args);

class XdgLoginItem final : public LoginItem {
 public:
  // `entry_file`: folders::autostart_file() as a rule.
  XdgLoginItem(std::filesystem::path entry_file, std::filesystem::path executable,
               std::vector<std::string> args);

  // The entry exists and doesn't say Hidden=true.
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

// The running executable (/proc/self/exe).
Result<std::filesystem::path> running_executable();

}  // namespace vesko::platform
