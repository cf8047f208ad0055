// Where the two small windows go: the monitors as the dictation windows see them, the few
// desktop calls the placement needs, and the placement arithmetic itself. Everything is in
// physical pixels; logical sizes are multiplied by the monitor's scale factor first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/window.h"
#include "records/settings.h"

namespace vesko {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Monitor {
  std::optional<std::string> name;  // none when the system gives the monitor no name
  Rect bounds;                      // the whole monitor
  Rect work;                        // without panels and docks
  double scale = 1.0;
};

// The desktop as the captions window and the pill use it. Every call runs on the event-loop
// thread, except window() (the windows are all built at start-up and never replaced, so any
// thread may look one up) and post(), the way there from any other thread.
class Desk {
 public:
  virtual ~Desk() = default;
  virtual platform::Window* window(std::string_view label) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> pointer_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Monitor> window_monitor(platform::Window& window) = 0;
  virtual std::optional<double> window_scale(platform::Window& window) = 0;
  virtual std::optional<std::pair<int, int>> outer_position(platform::Window& window) = 0;
  virtual void set_size(platform::Window& window, int logical_width, int logical_height) = 0;
  virtual void set_position(platform::Window& window, int x, int y) = 0;
  // The system moves the window with the pointer until the button is let go.
  virtual void begin_move_drag(platform::Window& window) = 0;
  virtual void post(std::function<void()> fn) = 0;
};

// The toolkit's monitors and windows; `windows` outlives it.
std::unique_ptr<Desk> make_gdk_desk(const platform::WindowRegistry& windows);

// A logical length in physical pixels: truncated toward zero, saturating at the 32-bit limits,
// a product that is not a number giving 0.
int scaled(double logical, double scale);

// The captions window: centred in the work area, 24 logical pixels below its top edge, or 80
// when the pill is on screen too.
inline constexpr int kOverlayWidth = 780;
inline constexpr int kOverlayHeight = 170;
std::pair<int, int> overlay_origin(const Monitor& monitor, bool pill_visible);

inline constexpr int kPillWidth = 320;
inline constexpr int kPillHeight = 48;
inline constexpr int kPillTopMargin = 24;

// The key each monitor is remembered by: its name, or "{w}x{h}" without one; monitors sharing
// a key are told apart as "name#1", "name#2", ... from the left (then from the top).
std::vector<std::string> monitor_keys(const std::vector<Monitor>& monitors);

// The pill's default place on a monitor: centred, 24 logical pixels below the work area's top.
std::pair<int, int> default_pill_origin(const Monitor& monitor);
// A saved place on its monitor: the fractions (clamped to [0, 1], not-a-number as 0) of the
// room the work area leaves around the pill, rounded to whole pixels.
std::pair<int, int> saved_pill_origin(const Place& place, const Monitor& monitor);
// The place to remember for a pill whose top-left corner is at (x, y): on the first monitor
// holding its centre, as fractions of the room around it; none when no monitor holds it.
std::optional<Place> pill_place_at(int x, int y, double scale,
                                   const std::vector<Monitor>& monitors);

}  // namespace vesko
