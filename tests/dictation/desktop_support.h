// What the desktop tests of dictation share: waiting while the toolkit's loop runs, the person
// at the keyboard (XTest), and a tone played into the virtual microphone.
#pragma once

#include <filesystem>

#include <gtk/gtk.h>

#include "common/gtk_loop.h"
#include "common/microphone.h"

namespace vesko::testing {

// Key presses and releases through XTest on a display connection of its own.
class Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  explicit operator bool() const { return display_ != nullptr; }
  void key(unsigned long keysym, bool down);

 private:
  void* display_;
};

using testing_support::microphone_open;

// Writes a second of a 440 Hz tone at half scale (16 kHz WAV) into `dir` and plays it to the
// sink "vmic_sink", which the default source records; false when paplay failed.
bool play_tone_into_microphone(const std::filesystem::path& dir);

// A window of the test's own in front, holding a text entry with the focus: where a dictation
// is typed. Null when the window never became active; the caller destroys its top level.
GtkWidget* entry_in_front();

// Dictates as a person does: holds Ctrl+F10 while the tone plays into the microphone, then lets
// go. False when paplay failed.
bool hold_hotkey_over_tone(Keyboard& keyboard, const std::filesystem::path& dir);

}  // namespace vesko::testing
