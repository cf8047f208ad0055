// What pasting into the application in front needs of the desktop: the clipboard, the state of
// the modifier keys, a synthesized paste keystroke and the window in front.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/front_app.h"

namespace vesko::platform {

class PasteDesktop {
 public:
  virtual ~PasteDesktop() = default;

  // The clipboard's text; nothing when it holds none (a picture, files, or it is empty).
  virtual Result<std::optional<std::string>> clipboard_text() = 0;
  // Takes the clipboard with `text`. `secret` adds the marker that asks clipboard managers
  // to keep the text out of their history.
  virtual Status set_clipboard_text(std::string text, bool secret) = 0;
  // Whether Shift, Ctrl, Alt or Super (either side) is held.
  virtual bool modifiers_down() = 0;
  // Ctrl+V, or Ctrl+Shift+V when `with_shift` (what terminals take).
  virtual Status send_paste_keys(bool with_shift) = 0;
  virtual std::optional<FrontApp> front_app() = 0;
};

// The clipboard is the toolkit's and is used on the main thread only: the calls may come from
// any other thread and wait for the main loop to run them, so they must not be made while
// that loop is blocked. Keystrokes and key state go through a display connection of its own.
Result<std::unique_ptr<PasteDesktop>> open_x11_paste();

}  // namespace vesko::platform
