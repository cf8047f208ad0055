// Global shortcuts: combinations that reach the program whichever application is in front.
// The X11 implementation grabs the keys on the root window through a connection of its own, so
// its errors and events never mix with the toolkit's.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/hotkey.h"

namespace vesko::platform {

enum class ShortcutState { Pressed, Released };

// What the shortcuts report. Called on the event-loop thread with the shortcut's identifier
// (Hotkey::id). A key held down gives one press and, when it is let go, one release;
// auto-repeat never adds presses.
class ShortcutEvents {
 public:
  virtual ~ShortcutEvents() = default;
  virtual void on_shortcut(std::uint32_t id, ShortcutState state) = 0;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // A combination another application holds fails with a text that contains "already" (the
  // hotkey code tells the user it is taken by that word); other failures describe the cause.
  // Safe to call from any thread.
  virtual Status register_shortcut(const Hotkey& hotkey) = 0;
  virtual Status unregister_shortcut(const Hotkey& hotkey) = 0;

  // While Alt or Super is held, presses and lets go of a key that types nothing, so that
  // letting go of Alt or Super afterwards opens no menu. True when the key was sent, false when
  // neither modifier was held; an error when sending failed.
  virtual Result<bool> mask_menu_key() = 0;
};

// Opens the display named by $DISPLAY. The event watch is attached to the default GLib main
// context, so `events` hears on the thread that runs the default main loop; it outlives the
// shortcuts.
Result<std::unique_ptr<GlobalShortcuts>> open_x11_shortcuts(ShortcutEvents& events);

}  // namespace vesko::platform
