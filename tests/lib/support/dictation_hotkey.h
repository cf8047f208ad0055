// Dictating into the running program as a person does, through the X server: the dictation
// hotkey held down while a tone plays into the virtual microphone, then let go. Header-only:
// the tone needs the sound server's simple API, which only the tests that dictate link.
#pragma once

#include <chrono>
#include <thread>

#include "common/microphone.h"
#include "common/pulse_tone.h"
#include "support/child_process.h"
#include "support/tray_menu.h"

namespace vesko::testing_support {

// Holds Alt+F9, the dictation hotkey, until the program records from the microphone, plays
// `seconds` of a `hz` tone into "vmic_sink" (what the default source records), and lets go.
inline void hold_dictation_hotkey_over_tone(double hz = 440, double seconds = 1.5) {
  using namespace std::chrono_literals;
  run_tool({"xdotool", "keydown", "alt+F9"});
  // The press reaches the program's hotkey worker and the microphone opens on a worker; a
  // microphone that never opens leaves the caller's own check to fail.
  wait_until(microphone_open, 10s);
  play_tone("vmic_sink", hz, seconds).join();
  // The tone's last fragments reach the recording before the release stops it.
  std::this_thread::sleep_for(200ms);
  run_tool({"xdotool", "keyup", "F9", "keyup", "alt"});
}

}  // namespace vesko::testing_support
