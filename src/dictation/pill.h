// The recording pill: the small window "pill" that floats above everything while a note session
// records. Whether it shows follows the setting, unless the user closed it for this session or
// the tray asked for it; a start failure of a session flashes in it for 7 s. The user drags it
// anywhere and the place is remembered per monitor, as fractions of the work area.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "dictation/screen.h"
#include "dictation/task_set.h"
#include "records/settings.h"
#include "shell/emitter.h"
#include "shell/tray.h"

namespace vesko {

class Core;

enum class PillMode { follow, hidden, shown };

class Pill {
 public:
  static constexpr std::chrono::seconds kErrorShown{7};
  static constexpr std::chrono::milliseconds kDragPoll{200};
  static constexpr std::chrono::milliseconds kDragSettle{600};
  static constexpr std::chrono::seconds kDragForget{5};

  // The tray's notes items are refreshed after each change and read back through tray_view().
  Pill(Core& core, Desk& desk, shell::Emitter& emitter, shell::TrayMenuLines& tray,
       Clock& clock = real_clock());

  // Reads show_notes_pill; the window itself is the shell's and starts hidden.
  void create();

  // True exactly while the note session's phase is "recording".
  void set_pill_notes_active(bool running);
  // The setting was changed; it takes effect at once, also during a session.
  void set_pill_wanted(bool wanted);
  // The tray's "show the recording pill", for the rest of this session.
  void force_pill_shown();
  // The pill's close button: dismisses an error first, else hides the pill for this session.
  void hide_pill();
  // Forgets the saved place and puts the pill back at the top centre. Event-loop thread.
  void reset_pill_place();
  // The page saw a drag begin. Event-loop thread.
  void show_pill_drag();
  // Each move of the window.
  void note_pill_moved();
  void flash_error(std::string sentence);
  // Stores the place (or forgets it); a failed write is logged and changes nothing.
  void save_pill_place(std::optional<Place> place);

  struct TrayView {
    bool notes_running = false;
    bool hidden_in_session = false;  // a session runs and its pill stays hidden
  };
  TrayView tray_view() const;
  // The visibility last applied to the window.
  bool shown() const;

 private:
  struct Drag {
    std::chrono::steady_clock::time_point at;
    bool moved = false;
  };

  // These run with mutex_ held.
  bool visible_locked() const;
  bool hidden_in_session_locked() const;

  void refresh_pill();
  void apply_pill_visibility(bool visible);
  void place_pill(platform::Window& window);
  void remember_pill_place();
  Task<void> watch_pill_drag();
  Task<void> clear_pill_error_later(std::uint64_t generation);

  Core& core_;
  Desk& desk_;
  shell::Emitter& emitter_;
  shell::TrayMenuLines& tray_;
  Clock& clock_;

  // Never held together with Core's settings lock, across a sleep or a window call that waits.
  mutable std::mutex mutex_;
  bool notes_running_ = false;
  PillMode mode_ = PillMode::follow;
  bool wanted_ = true;
  bool shown_ = false;
  std::optional<std::uint64_t> error_;
  std::uint64_t error_count_ = 0;
  std::optional<Drag> drag_;
  TaskSet tasks_;  // last: its end stops the timers before anything they use goes
};

}  // namespace vesko
