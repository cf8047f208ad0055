#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/shortcuts.h"
#include "support/gtk_loop.h"

// Xlib's macros (Status, None, Bool) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using vesko::testing::spin_for;
using vesko::testing::spin_until;

struct Fired {
  std::uint32_t id;
  ShortcutState state;
  bool operator==(const Fired&) const = default;
};

// Another X client: the person's keyboard, or an application that holds a key.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down, CurrentTime);
    XSync(display_, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  bool is_down(KeySym sym) {
    char keys[32];
    XQueryKeymap(display_, keys);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    return keys[code / 8] & (1 << (code % 8));
  }

 private:
  Display* display_;
};

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_x11_shortcuts(events_);
    if (!opened) GTEST_SKIP() << opened.error();
    shortcuts_ = std::move(opened).value();
    ASSERT_NE(keyboard_.get(), nullptr);
  }

  // Keeps every event, then does what the test adds.
  struct Events final : ShortcutEvents {
    explicit Events(std::vector<Fired>& fired) : fired(fired) {}
    void on_shortcut(std::uint32_t id, ShortcutState state) override {
      fired.push_back({id, state});
      if (also) also(state);
    }
    std::vector<Fired>& fired;
    std::function<void(ShortcutState)> also;
  };

  static Hotkey hotkey(const char* text) { return parse_hotkey(text).value(); }

  std::vector<Fired> fired_;
  Events events_{fired_};
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  OtherClient keyboard_;
};

TEST_F(ShortcutsTest, AHeldHotkeyGivesOnePressAndOneRelease) {
  const Hotkey h = hotkey("Ctrl+Shift+F9");
  ASSERT_TRUE(shortcuts_->register_shortcut(h));
  XAutoRepeatOn(keyboard_.get());
  XkbSetAutoRepeatRate(keyboard_.get(), XkbUseCoreKbd, 200, 30);

  keyboard_.key(XK_Control_L, true);
  keyboard_.key(XK_Shift_L, true);
  keyboard_.key(XK_F9, true);
  spin_until([&] { return !fired_.empty(); });
  spin_for(700ms);  // well past the repeat delay: the server repeats the key meanwhile
  EXPECT_EQ(fired_, (std::vector<Fired>{{h.id, ShortcutState::Pressed}}));
  keyboard_.key(XK_F9, false);
  keyboard_.key(XK_Shift_L, false);
  keyboard_.key(XK_Control_L, false);
  spin_until([&] { return fired_.size() >= 2; });
  spin_for(50ms);
  EXPECT_EQ(fired_,
            (std::vector<Fired>{{h.id, ShortcutState::Pressed}, {h.id, ShortcutState::Released}}));
}

TEST_F(ShortcutsTest, FiresWithTheLockKeysOnAndWhenModifiersGoFirst) {
  const Hotkey h = hotkey("Alt+F10");
  const Hotkey other = hotkey("Ctrl+F10");
  ASSERT_TRUE(shortcuts_->register_shortcut(h));
  ASSERT_TRUE(shortcuts_->register_shortcut(other));
  // As the shell does: the press masks the menu key from inside the handler.
  events_.also = [this](ShortcutState state) {
    if (state == ShortcutState::Pressed) {
      EXPECT_TRUE(shortcuts_->mask_menu_key());
    }
  };

  keyboard_.tap(XK_Num_Lock);
  keyboard_.tap(XK_Caps_Lock);
  keyboard_.key(XK_Alt_L, true);
  keyboard_.key(XK_F10, true);
  spin_until([&] { return !fired_.empty(); });
  keyboard_.key(XK_Alt_L, false);  // let go of Alt before the key
  keyboard_.key(XK_F10, false);
  keyboard_.tap(XK_Caps_Lock);
  keyboard_.tap(XK_Num_Lock);
  // Plain F10 is not the hotkey.
  keyboard_.tap(XK_F10);
  spin_until([&] { return fired_.size() >= 2; });
  spin_for(100ms);
  EXPECT_EQ(fired_,
            (std::vector<Fired>{{h.id, ShortcutState::Pressed}, {h.id, ShortcutState::Released}}));
}

TEST_F(ShortcutsTest, ACombinationAnotherClientHoldsIsTaken) {
  OtherClient holder;
  Display* d = holder.get();
  XGrabKey(d, XKeysymToKeycode(d, XK_F11), Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);

  auto taken = shortcuts_->register_shortcut(hotkey("Alt+F11"));
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().find("already"), std::string::npos) << taken.error();
  // Other combinations of the same key are free.
  EXPECT_TRUE(shortcuts_->register_shortcut(hotkey("Ctrl+Alt+F11")));

  // Once the holder lets go, a new attempt succeeds: the failed one left nothing half-grabbed.
  XUngrabKey(d, XKeysymToKeycode(d, XK_F11), Mod1Mask, DefaultRootWindow(d));
  XSync(d, False);
  EXPECT_TRUE(shortcuts_->register_shortcut(hotkey("Alt+F11")));
}

TEST_F(ShortcutsTest, AnUnregisteredHotkeyIsFreeForOthers) {
  const Hotkey h = hotkey("Super+F12");
  ASSERT_TRUE(shortcuts_->register_shortcut(h));
  ASSERT_TRUE(shortcuts_->unregister_shortcut(h));
  EXPECT_FALSE(shortcuts_->unregister_shortcut(h));

  keyboard_.key(XK_Super_L, true);
  keyboard_.tap(XK_F12);
  keyboard_.key(XK_Super_L, false);
  spin_for(200ms);
  EXPECT_TRUE(fired_.empty());

  // Another client can now take it.
  OtherClient holder;
  Display* d = holder.get();
  static int error_code;
  error_code = 0;
  XSync(d, False);
  auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
    error_code = e->error_code;
    return 0;
  });
  XGrabKey(d, XKeysymToKeycode(d, XK_F12), Mod4Mask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  EXPECT_EQ(error_code, 0);
}

TEST_F(ShortcutsTest, MasksTheMenuKeyOnlyWhileAltOrSuperIsHeld) {
  auto idle = shortcuts_->mask_menu_key();
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_FALSE(*idle);

  // A client holding the whole keyboard sees every key event, the synthesized ones too.
  OtherClient watcher;
  Display* w = watcher.get();
  ASSERT_EQ(
      XGrabKeyboard(w, DefaultRootWindow(w), False, GrabModeAsync, GrabModeAsync, CurrentTime),
      GrabSuccess);
  for (KeySym held : {XK_Alt_L, XK_Super_L}) {
    SCOPED_TRACE(XKeysymToString(held));
    keyboard_.key(held, true);
    auto sent = shortcuts_->mask_menu_key();
    keyboard_.key(held, false);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(*sent);

    XSync(w, False);
    std::vector<std::pair<int, KeySym>> seen;  // (event type, keysym of its keycode)
    while (XPending(w)) {
      XEvent e;
      XNextEvent(w, &e);
      if (e.type == KeyPress || e.type == KeyRelease)
        seen.emplace_back(e.type, XkbKeycodeToKeysym(w, e.xkey.keycode, 0, 0));
    }
    // The modifier goes down, a key that types nothing goes down and up, the modifier goes up.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(int(KeyPress), held));
    EXPECT_EQ(seen[1], std::make_pair(int(KeyPress), KeySym(NoSymbol)));
    EXPECT_EQ(seen[2], std::make_pair(int(KeyRelease), KeySym(NoSymbol)));
    EXPECT_EQ(seen[3], std::make_pair(int(KeyRelease), held));
  }
  XUngrabKeyboard(w, CurrentTime);
  XSync(w, False);
}

}  // namespace
}  // namespace vesko::platform
