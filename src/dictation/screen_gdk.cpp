// The toolkit's side of Desk. GDK measures in application pixels (physical ones divided by the
// monitor's scale factor), so every value is multiplied on the way in and divided on the way
// out.
#include <gtk/gtk.h>

#include <cmath>

#include "base/log.h"
#include "base/panic.h"
#include "base/runtime.h"
#include "dictation/screen.h"

namespace vesko {
namespace {

// Position and size are both scaled: a monitor at x = 960, 960 wide at scale 2, becomes x = 1920,
// 1920 wide.
Rect physical(const GdkRectangle& r, int scale) {
  return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

Monitor describe(GdkMonitor* monitor) {
  Monitor m;
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  // The name is the model, so two screens of the same model share it and monitor_keys has to
  // number them. An empty model counts as no name, and the string is copied because GDK owns it.
  if (const char* model = gdk_monitor_get_model(monitor); model && *model) m.name = model;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  m.bounds = physical(r, scale);
  gdk_monitor_get_workarea(monitor, &r);
  m.work = physical(r, scale);
  m.scale = scale;
  return m;
}

class GdkDesk final : public Desk {
 public:
  explicit GdkDesk(const platform::WindowRegistry& windows) : windows_(windows) {}

  platform::Window* window(std::string_view label) override { return windows_.find(label); }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    // Without a display the list is empty, so no saved place matches and pill_place_at finds none.
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe(m));
    }
    return out;
  }

  std::optional<Monitor> pointer_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    // Position and lookup are both in application pixels, so nothing is scaled until describe.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    if (!m) return std::nullopt;
    return describe(m);
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Many X servers name no primary output; the first one stands in for it.
    if (!m && display && gdk_display_get_n_monitors(display) > 0)
      m = gdk_display_get_monitor(display, 0);
    if (!m) return std::nullopt;
    return describe(m);
  }

  std::optional<Monitor> window_monitor(platform::Window& window) override {
    GdkWindow* gdk = gdk_window_of(window);
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !display) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    if (!m) return std::nullopt;
    return describe(m);
  }

  std::optional<double> window_scale(platform::Window& window) override {
    GtkWindow* native = window.native();
    if (!native) return std::nullopt;
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(native)));
  }

  std::optional<std::pair<int, int>> outer_position(platform::Window& window) override {
    GdkWindow* gdk = gdk_window_of(window);
    if (!gdk) return std::nullopt;
    GdkRectangle frame;
    // The extents take in the window manager's frame, so this is the frame's corner, not that of
    // the contents. They come in application pixels and are scaled to match the monitors'
    // rectangles.
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = std::max(gdk_window_get_scale_factor(gdk), 1);
    return std::pair{frame.x * scale, frame.y * scale};
  }

  void set_size(platform::Window& window, int width, int height) override {
    // The size is logical already, so unlike a position it isn't divided by the scale.
    window.resize(width, height);
  }

  void set_position(platform::Window& window, int x, int y) override {
    const int scale = std::max(static_cast<int>(window_scale(window).value_or(1.0)), 1);
    // Whole-number division drops what application pixels can't express: x = 801 at scale 2
    // becomes 400, which is physical 800. The scale is held at 1 or more, so it can't divide by
    // zero.
    window.move(x / scale, y / scale);
  }

  void begin_move_drag(platform::Window& window) override {
    GtkWindow* native = window.native();
    GdkDisplay* display = gdk_display_get_default();
    if (!native || !display) return;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the left one: the move lasts while it is held. The pointer's position is passed
    // unscaled, since GTK expects root coordinates in application pixels. Outside an event the
    // time is GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(native, 1, x, y, gtk_get_current_event_time());
  }

  // Always through the loop, also from its own thread, so nothing posted ever runs inside the
  // caller's locks.
  void post(std::function<void()> fn) override {
    post_to_loop([fn = std::move(fn)] {
      // The code that posted the call has moved on by the time it runs, so a failure can't reach
      // it. It is logged here instead of leaving through the event loop.
      try {
        fn();
      } catch (...) {
        log::error("vesko_lib::core", "a window update failed: {}",
                   describe_exception(std::current_exception()));
      }
    });
  }

 private:
  // Null until the GTK widget is realized, even when the window object exists; callers must check,
  // and here they answer with nothing.
  static GdkWindow* gdk_window_of(platform::Window& window) {
    GtkWindow* native = window.native();
    return native ? gtk_widget_get_window(GTK_WIDGET(native)) : nullptr;
  }

  const platform::WindowRegistry& windows_;
};

}  // namespace

// The desk keeps only a reference to the registry and looks a window up afresh at each call.
std::unique_ptr<Desk> make_gdk_desk(const platform::WindowRegistry& windows) {
  return std::make_unique<GdkDesk>(windows);
}

}  // namespace vesko
