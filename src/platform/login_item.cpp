/*
 * Turns starting at login on and off through one desktop-entry file. Turning it on installs the
 * icon first, because the entry names the icon only if that worked, then builds the text and
 * replaces the file. The state is read from the file at each query and never cached, so a change
 * made by another program is seen.
 */
#include "platform/login_item.h"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"

namespace vesko::platform {
namespace {

// Characters that force an argument into quotes. "%" isn't among them because it is doubled
// whether the argument is quoted or not.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

// Escapes in two passes, quoting first and the string value second. The argument a$b becomes
// "a\$b" and then "a\\$b"; a single backslash ends up as four.
std::string exec_argument(std::string_view argument) {
  std::string quoted;
  // An empty argument needs the quotes too, or it would vanish between two spaces of the Exec
  // line.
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
  // This pass has to come second: it also doubles the backslashes that the quoting has just added.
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
                                    const std::vector<std::string>& args, std::string_view icon) {
  // A line break would end the value and let the rest be read as further lines of the entry.
  // exec_argument() passes line breaks through, so they are refused here.
  auto one_line = [](std::string_view s) { return s.find_first_of("\n\r") == s.npos; };
  if (!one_line(executable))
    return err("The program's path holds a line break, so it can't start at login.");
  std::string exec = exec_argument(executable);
  for (const auto& a : args) {
    if (!one_line(a)) return err("An argument holds a line break, so it can't start at login.");
    exec += ' ';
    exec += exec_argument(a);
  }
  if (!one_line(icon)) return err("The icon's name holds a line break.");
  // Carries its own line end, so without an icon no blank line is left in the entry.
  const std::string icon_line = icon.empty() ? std::string() : fmt::format("Icon={}\n", icon);
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vesko\n"
      "{}"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      icon_line, exec);
}

Status install_icon(const EntryIcon& icon) {
  // A file that can't be read counts as different and is written again.
  if (auto present = read_file(icon.file); present && *present == icon.png) return {};
  std::error_code ec;
  std::filesystem::create_directories(icon.file.parent_path(), ec);
  if (ec)
    return err(fmt::format("Couldn't create the folder {}: {}.", icon.file.parent_path().string(),
                           ec.message()));
  return write_file_atomic(icon.file, icon.png);
}

// The message uses `reason_` because the parameter has already been moved from.
NoLoginItem::NoLoginItem(std::string reason) : reason_(std::move(reason)) {
  log::warn("vesko_lib::login_item", "login item: {}, so Vesko can't start at login", reason_);
}

Status NoLoginItem::enable() {
  return err("Vesko can't start at login here: " + reason_ + ".");
}

XdgLoginItem::XdgLoginItem(std::filesystem::path entry_file, std::filesystem::path executable,
                           std::vector<std::string> args, std::optional<EntryIcon> icon)
    : entry_file_(std::move(entry_file)),
      executable_(std::move(executable)),
      args_(std::move(args)),
      icon_(std::move(icon)) {}

Result<bool> XdgLoginItem::is_enabled() {
  std::error_code ec;
  // A file that doesn't exist leaves `ec` clear and means "off"; an error is set when the question
  // couldn't be answered.
  const bool exists = std::filesystem::exists(entry_file_, ec);
  if (ec) return err(fmt::format("Couldn't read {}: {}.", entry_file_.string(), ec.message()));
  if (!exists) return false;
  std::ifstream in(entry_file_);
  if (!in) return err(fmt::format("Couldn't read {}.", entry_file_.string()));
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view l = trim_line_blanks(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Any other group header switches this off again, so a Hidden key in a later group has no
      // effect.
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    // The first equals sign separates key and value; further ones belong to the value.
    const std::size_t eq = l.find('=');
    if (!in_main_group || eq == std::string_view::npos) continue;
    // Blanks around both sides are dropped, so "Hidden = true" counts as well. A Hidden key with
    // another value doesn't end the search.
    if (trim_line_blanks(l.substr(0, eq)) == "Hidden" &&
        trim_line_blanks(l.substr(eq + 1)) == "true")
      return false;
  }
  return true;
}

Status XdgLoginItem::enable() {
  std::string icon_name;
  if (icon_) {
    // A failure here costs only the icon: `icon_name` stays empty and the entry is written without
    // that line.
    if (auto installed = install_icon(*icon_); installed)
      icon_name = icon_->file.stem().string();
    else
      log::warn("vesko_lib::login_item", "login item without an icon: {}", installed.error());
  }
  auto entry = autostart_entry(executable_.string(), args_, icon_name);
  if (!entry) return err(std::move(entry).error());
  // Written beside the entry and renamed over it, so a session that starts meanwhile never
  // reads half an entry.
  std::error_code ec;
  // The folder may not exist yet; when it does, this succeeds and changes nothing.
  std::filesystem::create_directories(entry_file_.parent_path(), ec);
  if (ec)
    return err(fmt::format("Couldn't create the folder {}: {}.", entry_file_.parent_path().string(),
                           ec.message()));
  return write_file_atomic(entry_file_, *entry);
}

Status XdgLoginItem::disable() {
  // A file that is already gone is the wanted result, so turning it off twice succeeds.
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT)
    return err(fmt::format("Couldn't remove {}: {}.", entry_file_.string(), std::strerror(errno)));
  return {};
}

}  // namespace vesko::platform
