// The program's three windows ("main", "pill", "overlay") and the registry that finds them by
// label. Window is an interface so the shell's window rules can be tested without a display;
// GtkAppWindow is the real one. Every method runs on the event-loop thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

// The toolkit's own declarations, so this header does not pull in the whole toolkit.
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace vesko::platform {

struct WindowEvent {
  enum class Kind {
    CloseRequested,  // the close button, Alt+F4, the window list; the window is hidden already
    Moved,           // x, y: the window's new position on the screen
    DragEntered,     // files dragged in: paths, x, y (in the window)
    DragOver,        // x, y
    Dropped,         // paths, x, y
    DragLeft,
  };
  Kind kind;
  int x = 0;
  int y = 0;
  std::vector<std::string> paths;
};

// A part of a window, in its own logical pixels from its top-left corner.
struct WindowArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class Window;
using WindowEventHandler = std::function<void(Window& window, const WindowEvent& event)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void focus() = 0;
  // Shows the window without taking the keyboard focus from the application in front.
  virtual void show_no_activate() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual void move(int x, int y) = 0;
  virtual void resize(int width, int height) = 0;
  virtual std::pair<int, int> position() const = 0;
  virtual void set_event_handler(WindowEventHandler handler) = 0;
  // The one part of a click-through window that takes clicks after all (a button on it); none
  // lets every click through again. Nothing for a window that takes clicks everywhere.
  virtual void set_clickable_area(std::optional<WindowArea> area) = 0;

  // The toolkit window, for code that puts widgets into it; nullptr where there is none.
  virtual GtkWindow* native() = 0;
  // Puts `content` into the window in place of what it held before.
  virtual void set_content(GtkWidget* content) = 0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool centred = false;
  bool resizable = true;
  bool decorated = true;
  bool keep_above = false;
  bool skip_taskbar = false;   // also kept out of the pager and the window switcher
  bool transparent = false;    // per-pixel alpha where the screen has a compositor
  bool never_focused = false;  // shown without ever taking the keyboard focus
  bool click_through = false;  // clicks fall through to the windows below
  // Placed and stacked by the program alone, outside the window manager. Needed where the
  // window manager's frame would catch what the window itself lets through.
  bool unmanaged = false;
  bool accepts_files = false;  // files dropped onto it are reported (DragEntered ... DragLeft)
};

// The definitions of the three windows.
WindowOptions main_window_options();
WindowOptions pill_window_options();
WindowOptions overlay_window_options();

// A GTK 3 top-level window, created hidden. A close request never destroys it: it is hidden
// and then reported as CloseRequested.
class GtkAppWindow final : public Window {
 public:
  // Fails when the toolkit has no display.
  static Result<std::unique_ptr<GtkAppWindow>> create(const WindowOptions& options);
  ~GtkAppWindow() override;

  const std::string& label() const override { return options_.label; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  void show_no_activate() override;
  bool is_visible() const override;
  bool is_minimized() const override;
  void move(int x, int y) override;
  void resize(int width, int height) override;
  std::pair<int, int> position() const override;
  void set_event_handler(WindowEventHandler handler) override;
  void set_clickable_area(std::optional<WindowArea> area) override;
  GtkWindow* native() override { return window_; }
  void set_content(GtkWidget* content) override;

  struct Signals;  // the toolkit callbacks, in window.cpp

 private:
  explicit GtkAppWindow(WindowOptions options);
  void emit(const WindowEvent& event);

  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  WindowEventHandler handler_;
  bool minimized_ = false;
  bool restore_focus_on_map_ = false;
  int last_x_ = -1, last_y_ = -1;
  // A drag is only seen as entering once its file list has arrived.
  bool drag_inside_ = false;
  bool drag_fetching_ = false;
  bool drop_pending_ = false;
  bool leave_pending_ = false;
  unsigned leave_source_ = 0;
  int drop_x_ = 0, drop_y_ = 0;
};

// gtk_init_check for the program's windows: false when there is no display. Call once, before
// any window or web view is made.
bool init_toolkit(int* argc, char*** argv);

// The look of every window's frame and widgets: dark (true) or light (false), or, with none,
// whatever the desktop's own setting says. Call on the event-loop thread.
void set_dark_preference(std::optional<bool> dark);

// Finds the windows by label. Owns them; they live as long as the registry.
class WindowRegistry {
 public:
  Window& add(std::unique_ptr<Window> window);
  Window* find(std::string_view label) const;
  std::vector<Window*> all() const;

 private:
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace vesko::platform
