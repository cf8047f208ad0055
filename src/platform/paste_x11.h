// What pasting into the application in front needs of the desktop: the clipboard, the state of
// the modifier keys, a synthesized paste keystroke and the window in front.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/front_app.h"

namespace vesko::platform {

// The two selections a text is pasted from: the clipboard (Ctrl+V and the like) and the primary
// selection (what xterm's Shift+Insert and a middle click take).
enum class Selection { clipboard, primary };

// The keystrokes applications paste with.
enum class PasteKeys { ctrl_v, ctrl_shift_v, shift_insert };

class PasteDesktop {
 public:
  virtual ~PasteDesktop() = default;

  // The selection's text; nothing when it holds none (a picture, files, or it is empty).
  virtual Result<std::optional<std::string>> clipboard_text(Selection which) = 0;
  // Takes the selection with `text`. `secret` adds the marker that asks clipboard managers
  // to keep the text out of their history.
  virtual Status set_clipboard_text(std::string text, bool secret, Selection which) = 0;
  // Whether the selection holds nothing at all (no text, no picture, no owner).
  virtual Result<bool> clipboard_empty(Selection which) = 0;
  // Lets go of the selection when this program holds it, so it is empty again.
  virtual Status clear_clipboard(Selection which) = 0;
  // Whether Shift, Ctrl, Alt or Super (either side) is held.
  virtual bool modifiers_down() = 0;
  virtual Status send_paste_keys(PasteKeys keys) = 0;
  // How many times another application has taken a text this one offered on either selection,
  // ever: a paste is seen to arrive as this count growing after the keystroke.
  virtual std::uint64_t texts_taken() = 0;
  virtual std::optional<FrontApp> front_app() = 0;
};

// The clipboard is the toolkit's and is used on the main thread only: the calls may come from
// any other thread and wait for the main loop to run them, so they must not be made while
// that loop is blocked. Keystrokes and key state go through a display connection of its own.
Result<std::unique_ptr<PasteDesktop>> open_x11_paste();

}  // namespace vesko::platform
