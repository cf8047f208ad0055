// Catching X errors of one connection. Xlib reports errors through one process-wide handler
// whose default ends the process, so every request that may fail (a grab another client
// holds, a window that has gone away) runs inside a trap.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace vesko::platform {

// While alive, errors of `display` are recorded instead of handled; errors of every other
// connection (the toolkit's) go on to the handler installed before. One trap at a time in the
// process.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until the server has answered every request sent so far; the first error's code,
  // 0 when there was none.
  int finish();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* display_;
};

}  // namespace vesko::platform
