// Starting with the desktop session: an XDG autostart entry for the running executable.
#pragma once

#include <filesystem>
#include <optional>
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

// The whole autostart entry for `executable` started with `args`, naming the icon `icon` when
// one is given. An error when a text can't be put on one line (it holds a line break).
Result<std::string> autostart_entry(std::string_view executable,
                                    const std::vector<std::string>& args,
                                    std::string_view icon = {});

// The application's icon for the entry: the PNG bytes and the file in an icon theme's folder
// they go to. The entry names the icon by the file's stem.
struct EntryIcon {
  std::filesystem::path file;
  std::string png;
};

// Writes `icon.png` to `icon.file` (atomically, making its folders) unless that file already
// holds exactly those bytes.
Status install_icon(const EntryIcon& icon);

// Where no entry can be written (the autostart folder or the running executable unknown): Vesko
// doesn't start at login. Says so once, when made; turning it on fails with the reason.
class NoLoginItem final : public LoginItem {
 public:
  explicit NoLoginItem(std::string reason);
  Result<bool> is_enabled() override { return false; }
  Status enable() override;
  Status disable() override { return {}; }

 private:
  std::string reason_;
};

class XdgLoginItem final : public LoginItem {
 public:
  // `entry_file`: folders::autostart_file() as a rule. `icon`: the icon the entry shows; when
  // it can't be written the entry goes without one, with a warning.
  XdgLoginItem(std::filesystem::path entry_file, std::filesystem::path executable,
               std::vector<std::string> args, std::optional<EntryIcon> icon);

  // The entry exists and doesn't say Hidden=true.
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
  std::optional<EntryIcon> icon_;
};

}  // namespace vesko::platform
