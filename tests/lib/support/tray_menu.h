// The desktop's own tools run from a whole-program test, and the tray menu clicked as a tray host
// clicks it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vesko::testing_support {

// Runs a command of the desktop's tools (xdotool, gdbus), found in /usr/bin, and gives its
// standard output.
std::string run_tool(std::vector<std::string> argv);

// Clicks the tray menu's item labelled `label` as a tray host does: over the menu's D-Bus
// interface on the session bus. False when the menu or the item isn't there.
bool click_tray_item(pid_t pid, const std::string& label);

// True when the tray menu shows an item labelled `label`.
bool tray_shows(pid_t pid, const std::string& label);

}  // namespace vesko::testing_support
