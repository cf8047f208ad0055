// What the settings commands reach outside the application handle: the hotkey worker, the
// clipboard, the windows' look and the pages' activity.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "dictation/hotkeys.h"
#include "records/settings.h"

namespace vesko::lib {

// The hotkey jobs run on the hotkey worker one at a time; each answers a sentence on failure,
// or nothing when the job was dropped without answering.
class SettingsTarget {
 public:
  virtual ~SettingsTarget() = default;
  // Registers `next`; on failure registers `old` again and answers the first failure.
  virtual Task<std::optional<Status>> reregister_hotkeys(HotkeyTexts next, HotkeyTexts old) = 0;
  // Pauses (true) or resumes (false) the global hotkeys for the page's shortcut field.
  virtual Task<std::optional<Status>> pause_hotkeys(bool paused) = 0;
  // Puts the text on the clipboard; runs on a blocking worker.
  virtual Status clipboard_set(const std::string& text) = 0;
  // Lets the windows follow the chosen appearance. Event-loop thread.
  virtual void apply_appearance(Appearance appearance) = 0;
  // Records this moment as the user's last activity in the pages.
  virtual void note_ui_activity() = 0;
};

}  // namespace vesko::lib
