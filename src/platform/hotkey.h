// Hotkey texts as the settings hold them ("Alt+F9", "Ctrl+Shift+Space"): modifier names and one
// key joined by plus signs. Parsing is pure so the settings page's texts can be checked without
// a display; the X11 shortcut code turns the parsed key into a keycode when it registers it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesko::platform {

// Modifier bits of a hotkey; the same bit means the same key on every keyboard layout.
enum Modifier : std::uint32_t {
  kCtrl = 1u << 0,
  kAlt = 1u << 1,
  kShift = 1u << 2,
  kSuper = 1u << 3,
};

struct Hotkey {
  std::uint32_t modifiers = 0;  // Modifier bits
  std::uint32_t keysym = 0;     // the X keysym of the main key (lower-case for letters)
  // Derived from the modifiers and the key alone, so two texts naming the same combination
  // ("alt+f9", "Alt + F9") get the same identifier and compare equal.
  std::uint32_t id = 0;

  // The combination written the canonical way: "Ctrl+Alt+Shift+Super+Key".
  std::string text() const;
  bool operator==(const Hotkey& other) const { return id == other.id; }
};

// Reads a hotkey text. Names are matched without regard to letter case and blanks around each
// part are ignored. The error is a lower-case description meant to follow a colon in a sentence
// ("\"{}\" isn't a valid hotkey: {}").
Result<Hotkey> parse_hotkey(std::string_view text);

}  // namespace vesko::platform
