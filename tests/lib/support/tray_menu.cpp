/*
 * Works the tray menu of a running program by starting gdbus and searching the text it prints. A
 * pid is turned into a bus name, the label is looked up in the menu's layout, and a click is sent
 * to the id found there. Each call looks everything up anew, so a menu rebuilt in between does no
 * harm.
 */
#include "support/tray_menu.h"

#include <unistd.h>

#include <optional>
#include <regex>

#include "support/child_process.h"

namespace vesko::testing_support {

std::string run_tool(std::vector<std::string> argv) {
  // start_child does no PATH search, so the tool needs its full path.
  argv[0] = "/usr/bin/" + argv[0];
  Child child = start_child(argv, {});
  close(child.stdin_fd);
  // Output is read to its end before the wait; a tool blocked on a full pipe would otherwise never
  // exit.
  std::string out = read_all(child.stdout_fd);
  close(child.stdout_fd);
  close(child.stderr_fd);
  wait_child(child.pid);
  return out;
}

namespace {

// The unique bus name of the session-bus connection that process `pid` holds.
std::string bus_name_of(pid_t pid) {
  const std::string names =
      run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
  std::regex unique(R"('(:[0-9.]+)')");
  for (std::sregex_iterator i(names.begin(), names.end(), unique), end; i != end; ++i) {
    const std::string name = (*i)[1];
    const std::string owner =
        run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    // The space and comma delimit the number, so pid 23 doesn't match a reply holding 123.
    if (owner.find(" " + std::to_string(pid) + ",") != std::string::npos) return name;
  }
  return {};
}

}  // namespace

namespace {

constexpr const char* kMenu = "/org/ayatana/NotificationItem/vesko/Menu";

struct Item {
  std::string bus;
  std::string id;
};

std::optional<Item> find_item(pid_t pid, const std::string& label) {
  std::string bus = bus_name_of(pid);
  if (bus.empty()) return std::nullopt;
  const std::string layout =
      run_tool({"gdbus", "call", "--session", "--dest", bus, "--object-path", kMenu, "--method",
                "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
  std::smatch item;
  // [^}]* can't cross a closing brace, so the id captured belongs to the same item as the label.
  std::regex labelled(R"(<\((\d+), \{[^}]*'label': <')" + label + "'>");
  if (!std::regex_search(layout, item, labelled)) return std::nullopt;
  return Item{std::move(bus), item[1]};
}

}  // namespace

bool tray_shows(pid_t pid, const std::string& label) {
  return find_item(pid, label).has_value();
}

bool click_tray_item(pid_t pid, const std::string& label) {
  auto item = find_item(pid, label);
  if (!item) return false;
  // run_tool drops the exit code, so true means the item was found and the click sent, not that
  // the program acted on it.
  run_tool({"gdbus", "call", "--session", "--dest", item->bus, "--object-path", kMenu, "--method",
            "com.canonical.dbusmenu.Event", item->id, "clicked", "<0>", "0"});
  return true;
}

}  // namespace vesko::testing_support
