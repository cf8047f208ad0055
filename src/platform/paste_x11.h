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

// What a text this program offers on a selection is to the user, which tells clipboard managers
// what to do with it.
enum class Offered {
  // There only for a paste and taken back after it: the managers are asked to keep it out of
  // their history, and it isn't handed to them when the program ends.
  passing,
  // The user's own text given back after a paste: out of the history, which has it already,
  // and handed to the manager when the program ends.
  given_back,
  // Copied for the user to paste: in the history, and handed to the manager at the end.
  for_user,
};

// The keystrokes applications paste with.
enum class PasteKeys { ctrl_v, ctrl_shift_v, shift_insert };

class PasteDesktop {
 public:
  virtual ~PasteDesktop() = default;

  // The selection's text; nothing when it holds none (a picture, files, or it is empty).
  virtual Result<std::optional<std::string>> clipboard_text(Selection which) = 0;
  // Takes the selection with `text`, offered as `offered` says.
  virtual Status set_clipboard_text(std::string text, Offered offered, Selection which) = 0;
  // A text offered as passing becomes the user's to keep after all (the paste didn't happen):
  // it is handed to the manager at the end, as long as the clipboard still holds this
  // program's offer of `text`; anything copied since is left alone.
  virtual Status keep_clipboard_text(std::string text) = 0;
  // Hands the clipboard's text to the desktop's clipboard manager, so that it outlives this
  // program, when this program holds it and offered it to be kept; nothing happens without a
  // manager. Returns once the manager has taken it or gave up (the toolkit waits for it at
  // most 10 s; the program's end waits less).
  virtual Status hand_over_clipboard() = 0;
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
