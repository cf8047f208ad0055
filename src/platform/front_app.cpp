#include "platform/front_app.h"

#include "base/text.h"

#include "platform/x11_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace vesko::platform {

std::optional<std::string> executable_stem(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace {

class X11FrontApp final : public FrontAppProbe {
 public:
  explicit X11FrontApp(Display* display)
      : display_(display),
        active_window_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)),
        wm_pid_(XInternAtom(display, "_NET_WM_PID", False)),
        wm_state_(XInternAtom(display, "WM_STATE", False)) {}
  ~X11FrontApp() override { XCloseDisplay(display_); }

  std::optional<FrontApp> front_app() override {
    std::lock_guard lock(mutex_);
    // The window in front can go away between two requests.
    X11ErrorTrap trap(display_);
    ::Window window = active_window();
    if (window == None) window = focus_top_level();
    if (window == None) return std::nullopt;

    FrontApp app;
    app.window = window;
    if (auto pid = cardinal(window, wm_pid_)) app.pid = static_cast<long>(*pid);
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint)) {
      // Window properties and file names are bytes: what isn't UTF-8 is replaced here, before
      // the name reaches the history, the pages or a file.
      if (hint.res_name) app.wm_instance = decode_utf8_lossy(hint.res_name);
      if (hint.res_class) app.wm_class = decode_utf8_lossy(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (app.pid > 0) {
      // A process of another user (or one that has ended) can't be read; the rest still is.
      std::error_code ec;
      auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", app.pid), ec);
      if (!ec) app.executable = decode_utf8_lossy(exe.string());
    }
    if (app.pid == 0 && app.wm_class.empty() && app.wm_instance.empty()) return std::nullopt;
    return app;
  }

 private:
  std::optional<unsigned long> cardinal(::Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success)
      return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands 32-bit properties over as longs.
    if (data && count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
  }

  ::Window active_window() {
    auto value = cardinal(DefaultRootWindow(display_), active_window_);
    return value ? static_cast<::Window>(*value) : None;
  }

  bool has_wm_state(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(display_, window, wm_state_, 0, 0, False, AnyPropertyType,
                                       &type, &format, &count, &after, &data) == Success;
    if (data) XFree(data);
    return ok && type != None;
  }

  // The client's own top-level window, under the window manager's frame if there is one. The
  // first window on the way up with WM_STATE is it; without a window manager, the child of
  // the root window.
  ::Window focus_top_level() {
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return None;
    const ::Window root = DefaultRootWindow(display_);
    ::Window window = focus;
    for (int depth = 0; depth < 64; ++depth) {
      if (has_wm_state(window)) return window;
      ::Window parent = None, root_return = None;
      ::Window* children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(display_, window, &root_return, &parent, &children, &n)) return None;
      if (children) XFree(children);
      if (parent == root || parent == None) return window;
      window = parent;
    }
    return None;
  }

  std::mutex mutex_;  // one request at a time on the connection; before the X error trap's lock
  Display* display_;
  Atom active_window_, wm_pid_, wm_state_;
};

}  // namespace

Result<std::unique_ptr<FrontAppProbe>> open_x11_front_app() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = XDisplayName(nullptr);
    return err(fmt::format("Couldn't connect to the X display \"{}\".", name ? name : ""));
  }
  return std::unique_ptr<FrontAppProbe>(std::make_unique<X11FrontApp>(display));
}

}  // namespace vesko::platform
