// Where the real program drew one of its buttons, as its accessibility tree tells, so a desktop
// test clicks the button itself and not a place that a change of layout moves. The tree travels
// on an accessibility bus that the test starts for itself: the private desktop session runs
// none, and its programs start without the toolkit's bridge to one (NO_AT_BRIDGE).
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <glib.h>

#include "common/spawned.h"

namespace vesko::testing {

// An accessibility bus of the test program's own, ended with it. Desktop tests run one at a
// time, so the bus's name on the session bus is this test program's alone while it runs.
class AccessibilityBus : public Spawned {
 public:
  AccessibilityBus()
      : Spawned({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, true) {}
};

// A box on the screen.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

namespace accessible_detail {

inline std::string name_of(AtspiAccessible* a) {
  gchar* name = atspi_accessible_get_name(a, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

inline bool showing(AtspiAccessible* a) {
  AtspiStateSet* states = atspi_accessible_get_state_set(a);
  const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states) g_object_unref(states);
  return shown;
}

inline std::optional<ScreenRect> find(AtspiAccessible* a, std::string_view label, int depth) {
  if (depth > 80) return std::nullopt;
  if (atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PUSH_BUTTON && name_of(a) == label &&
      showing(a)) {
    AtspiComponent* component = atspi_accessible_get_component_iface(a);
    if (!component) return std::nullopt;
    AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
    g_object_unref(component);
    if (!box) return std::nullopt;
    std::optional<ScreenRect> drawn;
    if (box->width > 0 && box->height > 0)
      drawn = ScreenRect{box->x, box->y, box->width, box->height};
    g_free(box);
    return drawn;
  }
  const int children = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!child) continue;
    auto found = find(child, label, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace accessible_detail

// The box of the first shown push button labelled `label` in the window titled `window` of the
// application named `app`; none while there is no such button (or no accessibility bus).
inline std::optional<ScreenRect> button_on_screen(std::string_view app, std::string_view window,
                                                  std::string_view label) {
  static const bool ready = atspi_init() >= 0;
  if (!ready) return std::nullopt;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  // The tree is read afresh: a page changes it faster than the cache hears of it.
  atspi_accessible_clear_cache(desktop);
  std::optional<ScreenRect> found;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* one = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!one) continue;
    if (accessible_detail::name_of(one) == app) {
      const int windows = atspi_accessible_get_child_count(one, nullptr);
      for (int w = 0; w < windows && !found; ++w) {
        AtspiAccessible* top = atspi_accessible_get_child_at_index(one, w, nullptr);
        if (!top) continue;
        if (accessible_detail::name_of(top) == window)
          found = accessible_detail::find(top, label, 0);
        g_object_unref(top);
      }
    }
    g_object_unref(one);
  }
  g_object_unref(desktop);
  return found;
}

}  // namespace vesko::testing
