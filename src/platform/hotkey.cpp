// The hotkey text syntax. The key names are the ones the settings page writes when it captures
// a combination, plus the few keys people type by hand (Enter, Tab, the arrows...).
#include "platform/hotkey.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace vesko::platform {
namespace {

// Ties a spelling to an X keysym. key_keysym() looks entries up by name, key_name() by keysym.
struct NamedKey {
  std::string_view name;  // canonical spelling, used when writing a hotkey back
  std::uint32_t keysym;
};

// key_name() searches this table and not the aliases, so a key read as "Esc" is written back as
// "Escape". The plus sign has no entry: parse_hotkey() splits at it, so it could never arrive here
// as a key.
constexpr std::array kNamedKeys{
    NamedKey{"Space", XK_space},
    NamedKey{"Enter", XK_Return},
    NamedKey{"Tab", XK_Tab},
    NamedKey{"Escape", XK_Escape},
    NamedKey{"Backspace", XK_BackSpace},
    NamedKey{"Delete", XK_Delete},
    NamedKey{"Insert", XK_Insert},
    NamedKey{"Home", XK_Home},
    NamedKey{"End", XK_End},
    NamedKey{"PageUp", XK_Page_Up},
    NamedKey{"PageDown", XK_Page_Down},
    NamedKey{"Up", XK_Up},
    NamedKey{"Down", XK_Down},
    NamedKey{"Left", XK_Left},
    NamedKey{"Right", XK_Right},
    NamedKey{"Pause", XK_Pause},
    NamedKey{"ScrollLock", XK_Scroll_Lock},
    NamedKey{"PrintScreen", XK_Print},
    NamedKey{"`", XK_grave},
    NamedKey{"-", XK_minus},
    NamedKey{"=", XK_equal},
    NamedKey{"[", XK_bracketleft},
    NamedKey{"]", XK_bracketright},
    NamedKey{"\\", XK_backslash},
    NamedKey{";", XK_semicolon},
    NamedKey{"'", XK_apostrophe},
    NamedKey{",", XK_comma},
    NamedKey{".", XK_period},
    NamedKey{"/", XK_slash},
};

// Other spellings of the same keys that hand-edited settings are likely to hold.
constexpr std::array kAliases{
    NamedKey{"Return", XK_Return},
    NamedKey{"Esc", XK_Escape},
    NamedKey{"Del", XK_Delete},
};

struct NamedModifier {
  std::string_view name;
  std::uint32_t bit;
};

// Several names may share a bit, and duplicates are detected by bit: in "Win+Meta+A" the second
// part is refused as given twice.
constexpr std::array kModifierNames{
    NamedModifier{"Ctrl", kCtrl},   NamedModifier{"Control", kCtrl}, NamedModifier{"Alt", kAlt},
    NamedModifier{"Shift", kShift}, NamedModifier{"Super", kSuper},  NamedModifier{"Win", kSuper},
    NamedModifier{"Meta", kSuper},
};

// The order in which modifiers are written back; the settings page uses the same.
constexpr std::array<NamedModifier, 4> kModifierOrder{
    NamedModifier{"Ctrl", kCtrl}, NamedModifier{"Alt", kAlt}, NamedModifier{"Shift", kShift},
    NamedModifier{"Super", kSuper}};

// Limits both reading and writing; the keysyms from XK_F1 up to this key are consecutive, which
// the arithmetic in both directions relies on.
constexpr int kHighestFunctionKey = 24;

// The sizes are compared first because std::equal is given no end for `b` and would read past a
// shorter one.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> modifier_bit(std::string_view part) {
  for (const auto& m : kModifierNames)
    if (equal_ignoring_case(part, m.name)) return m.bit;
  return std::nullopt;
}

// Tries single letters and digits, then function keys, then the two tables. Nothing is returned
// for a modifier name, which lets parse_hotkey() give a more exact error.
std::optional<std::uint32_t> key_keysym(std::string_view part) {
  if (part.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(part[0]);
    // Both cases give the lower-case keysym, so "A" and "a" lead to the same hotkey id.
    if (std::isalpha(c)) return XK_a + static_cast<std::uint32_t>(std::tolower(c) - 'a');
    if (std::isdigit(c)) return XK_0 + static_cast<std::uint32_t>(c - '0');
  }
  // A lone "F" was taken as a letter above. At most two characters follow here, so `n` can't
  // overflow.
  if (part.size() >= 2 && part.size() <= 3 && (part[0] == 'F' || part[0] == 'f')) {
    int n = 0;
    bool digits = true;
    for (char c : part.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
      // After a non-digit `n` means nothing, but `digits` is then false and keeps it from being
      // used.
      n = n * 10 + (c - '0');
    }
    // "F12" gives XK_F1 + 11. "F05" is refused for its leading zero and "F25" for being past the
    // highest key.
    if (digits && part[1] != '0' && n >= 1 && n <= kHighestFunctionKey)
      return XK_F1 + static_cast<std::uint32_t>(n - 1);
  }
  for (const auto& k : kNamedKeys)
    if (equal_ignoring_case(part, k.name)) return k.keysym;
  for (const auto& k : kAliases)
    if (equal_ignoring_case(part, k.name)) return k.keysym;
  return std::nullopt;
}

std::string key_name(std::uint32_t keysym) {
  // Letters are held in lower case but written in upper case: XK_c is 2 past XK_a and gives 'C'.
  if (keysym >= XK_a && keysym <= XK_z)
    return std::string(1, static_cast<char>('A' + keysym - XK_a));
  if (keysym >= XK_0 && keysym <= XK_9)
    return std::string(1, static_cast<char>('0' + keysym - XK_0));
  if (keysym >= XK_F1 && keysym < XK_F1 + kHighestFunctionKey)
    return fmt::format("F{}", keysym - XK_F1 + 1);
  for (const auto& k : kNamedKeys)
    if (k.keysym == keysym) return std::string(k.name);
  // A keysym without a name still gets a readable text, but key_keysym() doesn't read this form
  // back.
  return fmt::format("0x{:x}", keysym);
}

}  // namespace

// The order comes from the table, not from what was typed: "shift+ctrl+esc" is written
// "Ctrl+Shift+Escape".
std::string Hotkey::text() const {
  std::string out;
  for (const auto& m : kModifierOrder) {
    if (modifiers & m.bit) {
      out += m.name;
      out += '+';
    }
  }
  return out + key_name(keysym);
}

// Splits at the plus signs, reads all parts but the last as modifiers and the last as the key.
// "alt + f9" gives the bit 2 and the keysym 0xffc6, hence the id 0x0200ffc6.
Result<Hotkey> parse_hotkey(std::string_view text) {
  // Blank text would otherwise split into one empty part and be reported as a key missing after a
  // plus sign.
  if (trim(text).empty()) return err("the hotkey is empty");

  std::vector<std::string_view> parts;
  // Runs once more than there are plus signs, so `parts` has at least one element and back() is
  // valid below. Empty parts are kept for the checks that follow: "Ctrl++A" gives "Ctrl", "" and
  // "A".
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(
        trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Hotkey hotkey;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty()) return err("a part between two plus signs is missing");
    const auto bit = modifier_bit(part);
    if (!bit) {
      // Tells a misplaced key from an unknown word: in "A+B" the first part is a key, in "Foo+B"
      // it is neither.
      if (key_keysym(part))
        return err(fmt::format("only the last part can be a key, \"{}\" isn't a modifier", part));
      return err(fmt::format("\"{}\" isn't a modifier", part));
    }
    if (hotkey.modifiers & *bit) return err(fmt::format("{} is given twice", part));
    hotkey.modifiers |= *bit;
  }

  const std::string_view key = parts.back();
  if (key.empty()) return err("the key after the last plus sign is missing");
  const auto keysym = key_keysym(key);
  if (!keysym) {
    // Reached by a text such as "Ctrl+Shift", which ends before any key.
    if (modifier_bit(key)) return err(fmt::format("{} is a modifier; a key must follow it", key));
    return err(fmt::format("\"{}\" isn't a key name", key));
  }
  hotkey.keysym = *keysym;
  // Keysyms fit in 24 bits (X11 reserves the top bits), leaving the top byte for the modifiers.
  hotkey.id = (hotkey.modifiers << 24) | (hotkey.keysym & 0xffffffu);
  return hotkey;
}

}  // namespace vesko::platform
