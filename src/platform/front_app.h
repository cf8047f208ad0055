// The application in front: the one that receives the keys the program types for the user.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesko::platform {

struct FrontApp {
  long pid = 0;              // 0 when the window names no process
  std::string executable;    // the process's executable path; empty when unknown
  std::string wm_instance;   // WM_CLASS, first part ("gnome-terminal-server")
  std::string wm_class;      // WM_CLASS, second part ("Gnome-terminal")
  unsigned long window = 0;  // the X window; 0 when unknown
};

class FrontAppProbe {
 public:
  virtual ~FrontAppProbe() = default;
  // Nothing when no window is in front or it can't be told. Safe to call from any thread.
  virtual std::optional<FrontApp> front_app() = 0;
};

// The file name of `path` without its last extension: "/usr/bin/code" -> "code",
// "archive.tar.gz" -> "archive.tar"; a name whose only dot is its first character is kept
// whole (".hidden"). Nothing when the path has no file name.
std::optional<std::string> executable_stem(std::string_view path);

// Opens a connection of its own to the display named by $DISPLAY.
Result<std::unique_ptr<FrontAppProbe>> open_x11_front_app();

}  // namespace vesko::platform
