/*
 * Decides when the pill window shows and where it stands, and remembers where the user drags it.
 * The setters change state under mutex_ and let it go; refresh_pill then works out the visibility
 * and, if it differs from the last decision, posts the show or hide to the event-loop thread. A
 * drag is followed by a polling task that saves the place once the moves settle. The tray, the
 * emitter and Core are called without mutex_, as the tray reads back through tray_view, which
 * takes it.
 */
#include "dictation/pill.h"

#include <utility>

#include "base/log.h"
#include "dictation/core.h"
#include "records/events.h"

namespace vesko {
namespace {

constexpr std::string_view kTarget = "vesko_lib::core";
constexpr std::string_view kLabel = "pill";

}  // namespace

Pill::Pill(Core& core, Desk& desk, shell::Emitter& emitter, shell::TrayMenuLines& tray,
           Clock& clock)
    : core_(core), desk_(desk), emitter_(emitter), tray_(tray), clock_(clock) {}

void Pill::create() {
  const bool wanted = core_.clone_settings().show_notes_pill;
  std::lock_guard lock(mutex_);
  wanted_ = wanted;
}

bool Pill::visible_locked() const {
  // An error outranks the session and the mode, so a session that failed to start can still show
  // its message.
  if (error_) return true;
  if (!notes_running_) return false;
  return mode_ == PillMode::follow ? wanted_ : mode_ == PillMode::shown;
}

// Leaves error_ out on purpose of the tray: while an error flashes in a pill the user hid, the
// tray still counts it as hidden.
bool Pill::hidden_in_session_locked() const {
  if (!notes_running_) return false;
  return !(mode_ == PillMode::follow ? wanted_ : mode_ == PillMode::shown);
}

Pill::TrayView Pill::tray_view() const {
  std::lock_guard lock(mutex_);
  return {notes_running_, hidden_in_session_locked()};
}

bool Pill::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void Pill::refresh_pill() {
  std::lock_guard lock(mutex_);
  const bool visible = visible_locked();
  if (visible == shown_) return;
  // Set when the change is decided, before the posted call has run, so a second refresh with the
  // same answer posts nothing.
  shown_ = visible;
  // Posted under the lock, so the window sees the changes in the order they were decided.
  desk_.post([this, visible] { apply_pill_visibility(visible); });
}

void Pill::apply_pill_visibility(bool visible) {
  platform::Window* window = desk_.window(kLabel);
  if (!window) return;
  if (!visible) {
    window->hide();
    return;
  }
  // Placed while still hidden, so the pill doesn't appear at its old place and then jump.
  place_pill(*window);
  window->show_no_activate();
  desk_.set_size(*window, kPillWidth, kPillHeight);
}

void Pill::place_pill(platform::Window& window) {
  const std::optional<Place> saved = core_.clone_settings().pill_position;
  if (saved) {
    const auto monitors = desk_.monitors();
    const auto keys = monitor_keys(monitors);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (keys[i] != saved->monitor) continue;
      const auto [x, y] = saved_pill_origin(*saved, monitors[i]);
      desk_.set_size(window, kPillWidth, kPillHeight);
      desk_.set_position(window, x, y);
      return;
    }
  }
  // Reached with no saved place or when its monitor isn't connected. The saved place stays in the
  // settings, so it counts again once that monitor is back.
  std::optional<Monitor> monitor = desk_.pointer_monitor();
  if (!monitor) monitor = desk_.primary_monitor();
  desk_.set_size(window, kPillWidth, kPillHeight);
  if (!monitor) return;  // no monitor information: where the window last was
  const auto [x, y] = default_pill_origin(*monitor);
  desk_.set_position(window, x, y);
}

void Pill::set_pill_notes_active(bool running) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = notes_running_ != running;
    notes_running_ = running;
    // The end of a session drops the user's hide or show, so the next one follows the setting
    // again. Without drag_, the watching task ends at its next poll.
    if (!running) {
      mode_ = PillMode::follow;
      drag_.reset();
    }
  }
  refresh_pill();
  if (changed) tray_.refresh_tray_notes_items();
}

void Pill::set_pill_wanted(bool wanted) {
  {
    std::lock_guard lock(mutex_);
    wanted_ = wanted;
    mode_ = PillMode::follow;
  }
  refresh_pill();
  tray_.refresh_tray_notes_items();
}

void Pill::force_pill_shown() {
  {
    std::lock_guard lock(mutex_);
    // Shows nothing by itself when no session runs: visible_locked still asks for notes_running_
    // or an error.
    mode_ = PillMode::shown;
  }
  refresh_pill();
  tray_.refresh_tray_notes_items();
}

void Pill::hide_pill() {
  bool cleared = false;
  {
    std::lock_guard lock(mutex_);
    // One call does one thing: with an error up during a recording, the first close clears the
    // error and the second hides the pill.
    if (error_) {
      error_.reset();
      cleared = true;
    } else if (notes_running_) {
      mode_ = PillMode::hidden;
    }
  }
  if (cleared) emitter_.emit(events::pill_error, std::optional<std::string>());
  refresh_pill();
  tray_.refresh_tray_notes_items();
}

void Pill::flash_error(std::string sentence) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Each error gets its own number, so an older timer can't clear a newer message. With errors
    // at 0 s and 3 s, the first timer wakes at 7 s, finds number 2 and leaves it; the second
    // clears it at 10 s.
    generation = ++error_count_;
    error_ = generation;
  }
  emitter_.emit(events::pill_error, std::optional<std::string>(std::move(sentence)));
  refresh_pill();
  tasks_.spawn(clear_pill_error_later(generation), "pill-error");
}

Task<void> Pill::clear_pill_error_later(std::uint64_t generation) {
  co_await clock_.sleep_for(kErrorShown);
  bool cleared = false;
  {
    std::lock_guard lock(mutex_);
    // An empty error_ equals no number, so after hide_pill dismissed the message this does
    // nothing.
    if (error_ == generation) {
      error_.reset();
      cleared = true;
    }
  }
  if (!cleared) co_return;
  emitter_.emit(events::pill_error, std::optional<std::string>());
  refresh_pill();
}

void Pill::reset_pill_place() {
  save_pill_place(std::nullopt);
  platform::Window* window = desk_.window(kLabel);
  if (!window) return;
  std::optional<Monitor> monitor = desk_.window_monitor(*window);
  if (!monitor) monitor = desk_.primary_monitor();
  if (!monitor) return;
  const auto [x, y] = default_pill_origin(*monitor);
  desk_.set_position(*window, x, y);
}

void Pill::show_pill_drag() {
  platform::Window* window = desk_.window(kLabel);
  if (!window) return;
  bool start_watch = false;
  {
    std::lock_guard lock(mutex_);
    // A watcher already running takes over the new drag, so none is started beside it.
    start_watch = !drag_;
    drag_ = Drag{clock_.now(), false};
  }
  if (start_watch) tasks_.spawn(watch_pill_drag(), "pill-drag");
  desk_.begin_move_drag(*window);
}

void Pill::note_pill_moved() {
  std::lock_guard lock(mutex_);
  // Moves outside a drag, such as those place_pill makes, aren't taken for a place the user chose.
  if (!drag_) return;
  drag_->at = clock_.now();
  drag_->moved = true;
}

Task<void> Pill::watch_pill_drag() {
  for (;;) {
    co_await clock_.sleep_for(kDragPoll);
    bool save = false;
    bool forget = false;
    {
      std::lock_guard lock(mutex_);
      if (!drag_) co_return;
      const auto elapsed = clock_.now() - drag_->at;
      // Clearing moved makes each stop save once. If the last move comes at 1.0 s, the first poll
      // from 1.6 s on saves and the first from 6.0 s on ends the watch.
      if (drag_->moved && elapsed >= kDragSettle) {
        drag_->moved = false;
        save = true;
      }
      forget = elapsed >= kDragForget;
    }
    // The window's position is the toolkit's: read it on the event-loop thread.
    if (save) desk_.post([this] { remember_pill_place(); });
    if (forget) {
      std::lock_guard lock(mutex_);
      drag_.reset();
      co_return;
    }
  }
}

void Pill::remember_pill_place() {
  platform::Window* window = desk_.window(kLabel);
  if (!window) return;
  const auto at = desk_.outer_position(*window);
  if (!at) return;
  const double scale = desk_.window_scale(*window).value_or(1.0);
  // With the pill's centre on no monitor there is no place to store, and the earlier one is kept.
  if (auto place = pill_place_at(at->first, at->second, scale, desk_.monitors()))
    save_pill_place(std::move(*place));
}

void Pill::save_pill_place(std::optional<Place> place) {
  auto saved = core_.update_settings([&](Settings& s) { s.pill_position = place; });
  if (!saved) log::warn(kTarget, "saving where the pill is: {}", saved.error());
}

}  // namespace vesko
