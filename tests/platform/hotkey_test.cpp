/*
 * Checks how a hotkey written as text becomes a set of modifiers, one X11 keysym and an id, and
 * which message explains a text that can't be read. Both tables run through parse_hotkey(); the
 * good texts are also written back with text() and parsed again, which must lead to the same id.
 * The last test compares ids alone.
 */
#include "platform/hotkey.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

// `canonical` is what text() must give, whatever order, letter case or other key names `text`
// uses.
struct Good {
  const char* text;
  std::uint32_t modifiers;
  std::uint32_t keysym;
  const char* canonical;
};

TEST(ParseHotkey, ReadsTheTextsTheSettingsHold) {
  // Modifiers are written back in the fixed order Ctrl, Alt, Shift, Super, whatever order they
  // came in. A letter gives the small keysym but is written as a capital: "Alt+Super+K" holds XK_k
  // and still reads "K".
  const Good cases[] = {
      {"Alt+F9", kAlt, XK_F9, "Alt+F9"},
      {"Ctrl+Shift+Space", kCtrl | kShift, XK_space, "Ctrl+Shift+Space"},
      {"Alt+Super+K", kAlt | kSuper, XK_k, "Alt+Super+K"},
      {"Shift+1", kShift, XK_1, "Shift+1"},
      {"Super+Ctrl+Alt+Shift+F24", kCtrl | kAlt | kShift | kSuper, XK_F24,
       "Ctrl+Alt+Shift+Super+F24"},
      {"F9", 0, XK_F9, "F9"},
      {"Pause", 0, XK_Pause, "Pause"},
      {"ScrollLock", 0, XK_Scroll_Lock, "ScrollLock"},
      {"Ctrl+PageDown", kCtrl, XK_Page_Down, "Ctrl+PageDown"},
      // Every punctuation key the settings page can capture.
      {"Ctrl+`", kCtrl, XK_grave, "Ctrl+`"},
      {"Ctrl+-", kCtrl, XK_minus, "Ctrl+-"},
      {"Ctrl+=", kCtrl, XK_equal, "Ctrl+="},
      {"Ctrl+[", kCtrl, XK_bracketleft, "Ctrl+["},
      {"Ctrl+]", kCtrl, XK_bracketright, "Ctrl+]"},
      {"Ctrl+\\", kCtrl, XK_backslash, "Ctrl+\\"},
      {"Ctrl+;", kCtrl, XK_semicolon, "Ctrl+;"},
      {"Ctrl+'", kCtrl, XK_apostrophe, "Ctrl+'"},
      {"Ctrl+,", kCtrl, XK_comma, "Ctrl+,"},
      {"Ctrl+.", kCtrl, XK_period, "Ctrl+."},
      {"Ctrl+/", kCtrl, XK_slash, "Ctrl+/"},
      // Letter case, blanks and the other names of the same keys.
      {"  alt + f9 ", kAlt, XK_F9, "Alt+F9"},
      {"control+win+a", kCtrl | kSuper, XK_a, "Ctrl+Super+A"},
      {"Meta+Return", kSuper, XK_Return, "Super+Enter"},
      {"Ctrl+Esc", kCtrl, XK_Escape, "Ctrl+Escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_hotkey(c.text);
    // A failed parse has no fields to compare, so this ends the whole test and not just the row.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->keysym, c.keysym);
    EXPECT_EQ(parsed->text(), c.canonical);
    // Writing it back and reading it again names the same combination.
    auto again = parse_hotkey(parsed->text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, parsed->id);
  }
}

TEST(ParseHotkey, RefusesWhatNamesNoCombination) {
  // The messages are compared word for word and quote the part as it was typed. "Ctrl+Control+A"
  // complains of Control, since both words mean one modifier and the second is the repeat.
  // Function keys end at F24 and take no leading zero, so F25, F0 and F09 are all refused.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the hotkey is empty"},
      {"   ", "the hotkey is empty"},
      {"Alt", "Alt is a modifier; a key must follow it"},
      {"Alt+", "the key after the last plus sign is missing"},
      {"Alt++F9", "a part between two plus signs is missing"},
      {"Hyper+F9", "\"Hyper\" isn't a modifier"},
      {"F9+Alt", "only the last part can be a key, \"F9\" isn't a modifier"},
      {"Alt+Alt+F9", "Alt is given twice"},
      {"Ctrl+Control+A", "Control is given twice"},
      {"Alt+F25", "\"F25\" isn't a key name"},
      {"Alt+F0", "\"F0\" isn't a key name"},
      {"Alt+F09", "\"F09\" isn't a key name"},
      {"Alt+Numpad5", "\"Numpad5\" isn't a key name"},
      {"Alt+AB", "\"AB\" isn't a key name"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_hotkey(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), why);
  }
}

TEST(ParseHotkey, IdentifierTellsCombinationsApart) {
  // Order and letter case must not change the id, while another key or one modifier more must.
  auto id = [](const char* text) { return parse_hotkey(text).value().id; };
  EXPECT_EQ(id("Alt+F9"), id("alt+F9"));
  EXPECT_EQ(id("Ctrl+Alt+K"), id("Alt+Ctrl+k"));
  EXPECT_NE(id("Alt+F9"), id("Alt+F10"));
  EXPECT_NE(id("Alt+F9"), id("Ctrl+F9"));
  EXPECT_NE(id("Alt+F9"), id("F9"));
  EXPECT_NE(id("Shift+A"), id("Shift+Super+A"));
}

}  // namespace
}  // namespace vesko::platform
