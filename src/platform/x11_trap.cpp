#include "platform/x11_trap.h"

namespace vesko::platform {
namespace {

// Taken last: under the shortcuts' and the front-window probe's connection locks.
std::mutex trap_mutex;
Display* trap_display = nullptr;
int trap_error = 0;
XErrorHandler previous_handler = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == trap_display) {
    if (trap_error == 0) trap_error = event->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : lock_(trap_mutex), display_(display) {
  XSync(display_, False);  // errors of earlier requests are not this trap's to catch
  trap_display = display_;
  trap_error = 0;
  previous_handler = XSetErrorHandler(trap_handler);
}

int X11ErrorTrap::finish() {
  XSync(display_, False);
  return trap_error;
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_handler);
  trap_display = nullptr;
}

}  // namespace vesko::platform
