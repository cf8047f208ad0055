// The program's windows seen from the outside, as the window manager sees them. Include this
// header last: Xlib's macros would clash with the test framework's names.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vesko::testing_support {

class XScreen {
 public:
  // The tests share one X server: any window of another test can be destroyed between listing
  // it and reading it. Such a request fails (and is read as "not this window") instead of
  // ending the process, which is what Xlib's own handler does.
  XScreen() : display_(XOpenDisplay(nullptr)), previous_(XSetErrorHandler(ignore_error)) {}
  ~XScreen() {
    if (display_) XCloseDisplay(display_);
    XSetErrorHandler(previous_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The client window titled `title` that belongs to process `pid`; 0 when there is none.
  ::Window find(pid_t pid, const std::string& title) {
    return search(DefaultRootWindow(display_), pid, title);
  }
  bool viewable(::Window w) {
    XWindowAttributes a;
    return w && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }
  // The window's place on the screen and its size.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Box> box(::Window w) {
    XWindowAttributes a;
    if (!w || !XGetWindowAttributes(display_, w, &a)) return std::nullopt;
    Box b{0, 0, a.width, a.height};
    ::Window child;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &b.x, &b.y, &child);
    return b;
  }
  // A property holding text (STRING or UTF8_STRING); none when the window lacks it.
  std::optional<std::string> text_property(::Window w, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    XSync(display_, False);
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data && format == 8)
      text = std::string(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return text;
  }
  // What the window manager sends when the user clicks the close button.
  void request_close(::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  ::Window search(::Window w, pid_t pid, const std::string& title) {
    if (window_pid(w) == pid) {
      char* name = nullptr;
      bool match = XFetchName(display_, w, &name) && name && title == name;
      if (name) XFree(name);
      if (match) return w;
    }
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display_, w, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) found = search(children[i], pid, title);
      if (children) XFree(children);
    }
    return found;
  }
  long window_pid(::Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data && items == 1)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
  }
  static int ignore_error(Display*, XErrorEvent*) { return 0; }
  Display* display_;
  XErrorHandler previous_;
};

}  // namespace vesko::testing_support
