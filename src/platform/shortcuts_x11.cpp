// Global shortcuts on X11: passive key grabs on the root window of a connection that belongs to
// this file alone. The grabs are made once per combination of the lock keys (Caps Lock, Num
// Lock), because X matches the modifier state exactly and those two would otherwise turn the
// hotkey off whenever they are on.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
// Xlib names a type of its own Status; this file means the program's.
#undef Status

#include <mutex>
#include <optional>
#include <vector>

#include "base/log.h"
#include "platform/shortcuts.h"
#include "platform/x11_trap.h"

namespace vesko::platform {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts(Display* display, ShortcutEvents& events)
      : display_(display), root_(DefaultRootWindow(display)), events_(events) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    // Without it a held key would come as a stream of presses and releases.
    if (!supported)
      log::warn("vesko_lib::platform", "hotkeys: the X server can't hide auto-repeat");
    int event_base, error_base, major, minor;
    has_xtest_ = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
    read_keyboard();
    watch_ = g_unix_fd_add(ConnectionNumber(display), G_IO_IN, &X11Shortcuts::on_readable, this);
  }

  ~X11Shortcuts() override {
    if (watch_) g_source_remove(watch_);
    if (drain_) g_source_remove(drain_);
    std::lock_guard lock(mutex_);
    for (const auto& g : grabs_) ungrab(g.keycode, g.modifiers);
    XSync(display_.get(), False);
  }

  Status register_shortcut(const Hotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    for (const auto& g : grabs_)
      if (g.id == hotkey.id) return {};
    const KeyCode keycode = XKeysymToKeycode(display_.get(), hotkey.keysym);
    if (keycode == 0) return err(fmt::format("the key {} isn't on this keyboard", hotkey.text()));
    const unsigned modifiers = x_modifiers(hotkey.modifiers);
    int error = 0;
    {
      X11ErrorTrap trap(display_.get());
      for (unsigned locks : lock_variants())
        XGrabKey(display_.get(), keycode, modifiers | locks, root_, False, GrabModeAsync,
                 GrabModeAsync);
      error = trap.finish();
      // A refused variant leaves the others grabbed; let go of all of them together.
      if (error != 0) ungrab(keycode, modifiers);
    }
    schedule_drain();
    if (error == BadAccess) return err("it is already in use by another application");
    if (error != 0) return err(fmt::format("the X server refused the grab (error {})", error));
    grabs_.push_back({hotkey.id, keycode, modifiers, false});
    return {};
  }

  Status unregister_shortcut(const Hotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->id != hotkey.id) continue;
      int error = 0;
      {
        X11ErrorTrap trap(display_.get());
        ungrab(it->keycode, it->modifiers);
        error = trap.finish();
      }
      grabs_.erase(it);
      schedule_drain();
      if (error != 0) return err(fmt::format("the X server refused to let go (error {})", error));
      return {};
    }
    return err(fmt::format("{} isn't registered", hotkey.text()));
  }

  Result<bool> mask_menu_key() override {
    std::lock_guard lock(mutex_);
    if (keyboard_stale_) read_keyboard();
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    schedule_drain();
    bool held = false;
    for (KeyCode code : menu_modifier_codes_)
      if (keys[code / 8] & (1 << (code % 8))) held = true;
    if (!held) return false;
    if (!has_xtest_) return err("the X server has no XTest extension");
    if (!spare_keycode_) return err("every keycode of the keyboard maps to a key");
    const bool down = XTestFakeKeyEvent(display_.get(), *spare_keycode_, True, CurrentTime);
    const bool up = XTestFakeKeyEvent(display_.get(), *spare_keycode_, False, CurrentTime);
    // Waits until the server has taken both, so they come before the person lets go of Alt.
    XSync(display_.get(), False);
    schedule_drain();
    if (!down || !up) return err(fmt::format("sent {} of 2 key events", int(down) + int(up)));
    return true;
  }

 private:
  struct Grab {
    std::uint32_t id;
    KeyCode keycode;
    unsigned modifiers;
    bool down;
  };
  struct Fired {
    std::uint32_t id;
    ShortcutState state;
  };

  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11Shortcuts*>(self)->drain();
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_drain(gpointer self) {
    auto* me = static_cast<X11Shortcuts*>(self);
    {
      std::lock_guard lock(me->mutex_);
      me->drain_ = 0;
    }
    me->drain();
    return G_SOURCE_REMOVE;
  }

  // A round trip (XSync, XQueryKeymap) reads whatever events the server sent meanwhile into
  // Xlib's queue, where the fd watch no longer sees them: a hotkey's release could wait there
  // for the next key. An idle pass on the loop delivers them. Called with mutex_ held.
  void schedule_drain() {
    if (drain_ == 0 && XEventsQueued(display_.get(), QueuedAlready) > 0)
      drain_ = g_idle_add(&X11Shortcuts::on_drain, this);
  }

  void drain() {
    std::vector<Fired> fired;
    {
      std::lock_guard lock(mutex_);
      while (XPending(display_.get()) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
          handle_key(event.xkey, fired);
        } else if (event.type == MappingNotify) {
          XRefreshKeyboardMapping(&event.xmapping);
          keyboard_stale_ = true;
        }
      }
    }
    for (const auto& f : fired) events_.on_shortcut(f.id, f.state);
  }

  void handle_key(const XKeyEvent& key, std::vector<Fired>& fired) {
    const unsigned relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
    if (key.type == KeyPress) {
      for (auto& g : grabs_) {
        if (g.keycode != key.keycode || g.modifiers != (key.state & relevant)) continue;
        // With detectable auto-repeat a held key repeats presses only; the first one counts.
        if (!g.down) fired.push_back({g.id, ShortcutState::Pressed});
        g.down = true;
        return;
      }
      return;
    }
    // The modifiers may be let go before the key, so a release matches by keycode alone.
    for (auto& g : grabs_) {
      if (g.keycode != key.keycode || !g.down) continue;
      g.down = false;
      fired.push_back({g.id, ShortcutState::Released});
    }
  }

  std::vector<unsigned> lock_variants() const {
    return {0u, LockMask, numlock_mask_, LockMask | numlock_mask_};
  }

  unsigned x_modifiers(std::uint32_t bits) const {
    unsigned m = 0;
    if (bits & kCtrl) m |= ControlMask;
    if (bits & kShift) m |= ShiftMask;
    if (bits & kAlt) m |= alt_mask_;
    if (bits & kSuper) m |= super_mask_;
    return m;
  }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    for (unsigned locks : lock_variants())
      XUngrabKey(display_.get(), keycode, modifiers | locks, root_);
  }

  // Which ModN bit Alt, Super and Num Lock sit on, which keycodes are Alt or Super, and one
  // keycode that maps to nothing for the menu mask. Called with mutex_ held (or from the
  // constructor).
  void read_keyboard() {
    keyboard_stale_ = false;
    Display* d = display_.get();
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per_code = 0;
    KeySym* map =
        XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    menu_modifier_codes_.clear();
    spare_keycode_.reset();
    for (int code = min_code; map && code <= max_code; ++code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i) {
        const KeySym sym = map[(code - min_code) * per_code + i];
        if (sym != NoSymbol) empty = false;
        if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Super_L || sym == XK_Super_R) {
          menu_modifier_codes_.push_back(static_cast<KeyCode>(code));
          break;
        }
      }
      if (empty && !spare_keycode_) spare_keycode_ = static_cast<KeyCode>(code);
    }
    if (map) XFree(map);

    alt_mask_ = Mod1Mask;
    super_mask_ = Mod4Mask;
    numlock_mask_ = Mod2Mask;
    XModifierKeymap* mods = XGetModifierMapping(d);
    if (!mods) return;
    for (int index = Mod1MapIndex; index <= Mod5MapIndex; ++index) {
      for (int k = 0; k < mods->max_keypermod; ++k) {
        const KeyCode code = mods->modifiermap[index * mods->max_keypermod + k];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
        const unsigned mask = 1u << index;
        if (sym == XK_Alt_L || sym == XK_Alt_R) alt_mask_ = mask;
        if (sym == XK_Super_L || sym == XK_Super_R) super_mask_ = mask;
        if (sym == XK_Num_Lock) numlock_mask_ = mask;
      }
    }
    XFreeModifiermap(mods);
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  ::Window root_;
  bool has_xtest_ = false;
  guint watch_ = 0;

  // Guards every use of display_ and the fields below it; events_ is told without it.
  // After HotkeyRegistry's mutex_; before the X error trap's lock.
  std::mutex mutex_;
  guint drain_ = 0;
  std::vector<Grab> grabs_;
  bool keyboard_stale_ = false;
  unsigned alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask, numlock_mask_ = Mod2Mask;
  std::vector<KeyCode> menu_modifier_codes_;
  std::optional<KeyCode> spare_keycode_;

  ShortcutEvents& events_;  // told without mutex_
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> open_x11_shortcuts(ShortcutEvents& events) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = XDisplayName(nullptr);
    return err(fmt::format("Couldn't connect to the X display \"{}\".", name ? name : ""));
  }
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<X11Shortcuts>(display, events));
}

}  // namespace vesko::platform
