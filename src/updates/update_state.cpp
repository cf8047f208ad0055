/*
 * Keeps one record of the update's progress and derives from it what the pages and the tray show.
 * Setters edit the record through Notice::change(), which rebuilds the visible state and sends it
 * only when it differs from the last one sent. Buttons, the snooze and the tray's text are
 * computed from the record, not stored in it. The wake-up permit and the what's-new notice are
 * separate slots with their own locks, and changing them sends nothing.
 */
#include "updates/update_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "updates/version.h"

namespace vesko::updates {

std::string_view update_error_sentence(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::file_system:
      return "Vesko couldn't save the update. Check there's free space on your disk, then try "
             "again.";
    case UpdateErrorKind::unreachable:
      return "Couldn't reach Vesko's update server. Check your internet connection and try "
             "again.";
    case UpdateErrorKind::signature:
      return "The download didn't pass its safety check, so it wasn't installed. Try again "
             "later.";
    case UpdateErrorKind::other:
      break;
  }
  return "The update didn't install. Try again later.";
}

UpdateState build_update_state(const UpdateRecord& r, std::chrono::system_clock::time_point now) {
  UpdateState s;
  s.phase = r.phase;
  s.version = r.version;
  s.notes = r.notes;
  s.notes_url = release_notes_url(r.version);
  s.percent = r.percent;
  s.error = r.error;
  s.hint = r.hint;
  s.restart_requested = r.restart_requested;
  // A snooze counts only for the version it was set on, so a newer release shows at once. It ends
  // by the clock alone: set at 10:00, it is over at 10:00 the next day, without any edit to the
  // record. A missing version compares as an empty string, matching what snooze_update() stores.
  s.snoozed = r.snooze_version && now < r.snooze_until &&
              *r.snooze_version == r.version.value_or(std::string());
  switch (r.phase) {
    case UpdatePhase::available:
      s.button = "Update now";
      break;
    case UpdatePhase::downloading:
      // Once the restart is requested the button disappears here and in the ready phase, since
      // pressing it again would add nothing.
      if (!r.restart_requested) s.button = "Update now";
      break;
    case UpdatePhase::ready:
      if (!r.restart_requested) s.button = "Restart now";
      break;
    case UpdatePhase::failed:
      s.button = "Try again";
      break;
    case UpdatePhase::none:
    case UpdatePhase::installing:
      break;
  }
  return s;
}

// With version 2.1.0 and 40 percent the text is "Downloading 2.1.0 (40%)"; without a percent it
// ends in an ellipsis instead. The flag beside the text is true exactly when the state has a
// button, so the tray and the pages agree on whether there is something to press.
std::optional<shell::TrayUpdateText> tray_update_text(const UpdateState& s) {
  auto with_version = [&](std::string_view base) {
    return s.version ? fmt::format("{} {}", base, *s.version) : std::string(base);
  };
  std::string text;
  switch (s.phase) {
    case UpdatePhase::none:
      return std::nullopt;
    case UpdatePhase::available:
      text = with_version("Update to");
      break;
    case UpdatePhase::downloading:
      text = s.percent ? fmt::format("{} ({}%)", with_version("Downloading"), *s.percent)
                       : fmt::format("{}\u2026", with_version("Downloading"));
      break;
    case UpdatePhase::installing:
      text = fmt::format("{}\u2026", with_version("Installing"));
      break;
    case UpdatePhase::ready:
      if (s.restart_requested) {
        text = "Restarting when you're done\u2026";
      } else if (s.version) {
        text = fmt::format("Restart to update to {}", *s.version);
      } else {
        text = "Restart to finish updating";
      }
      break;
    case UpdatePhase::failed:
      text = s.version ? fmt::format("Update to {} failed, try again", *s.version)
                       : std::string("Update failed, try again");
      break;
  }
  return shell::TrayUpdateText{std::move(text), s.button.has_value()};
}

// A member added to UpdateState must be compared here too, or a change to that member alone would
// never be sent.
bool same_update_state(const UpdateState& a, const UpdateState& b) {
  return a.phase == b.phase && a.version == b.version && a.notes == b.notes &&
         a.notes_url == b.notes_url && a.percent == b.percent && a.error == b.error &&
         a.hint == b.hint && a.snoozed == b.snoozed && a.restart_requested == b.restart_requested &&
         a.button == b.button;
}

Notice::Notice(shell::Emitter& emitter, shell::TrayMenuLines& tray, WallClock now)
    : emitter_(emitter), tray_(tray), now_(std::move(now)) {
  // Calling an empty std::function would throw. The clock is called while record_mutex_ is held,
  // so one that is passed in must not call back into Notice.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

// Applies `apply` to the record under the lock, then sends the state when it is new.
template <class F>
auto Notice::change(F&& apply) {
  using R = std::invoke_result_t<F, UpdateRecord&>;
  std::optional<UpdateState> fresh;
  // Runs under the lock, so last_sent_ matches the record as this edit left it. The first edit is
  // sent whatever it did, because nothing was sent before. A second report of 40 percent builds an
  // equal state and sends nothing, while an edit that changes nothing can still send if a snooze
  // has run out since.
  auto finish = [&] {
    UpdateState state = build_update_state(record_, now_());
    if (!last_sent_ || !same_update_state(*last_sent_, state)) {
      last_sent_ = state;
      fresh = std::move(state);
    }
  };
  auto send = [&] {
    if (!fresh) return;
    // The lock is released by now, so code reached from the emitter or the tray can use Notice
    // without a deadlock.
    emitter_.emit(events::update_changed, *fresh);
    tray_.refresh_tray_update_item(tray_update_text(*fresh));
  };
  if constexpr (std::is_void_v<R>) {
    {
      std::lock_guard lock(record_mutex_);
      apply(record_);
      finish();
    }
    send();
  } else {
    std::optional<R> result;
    {
      std::lock_guard lock(record_mutex_);
      result.emplace(apply(record_));
      finish();
    }
    send();
    return std::move(*result);
  }
}

// The phase is returned as it stands: a failed update stays failed, without its error text, until
// the next attempt moves it on.
UpdatePhase Notice::update_phase() {
  return change([](UpdateRecord& r) {
    r.snooze_version.reset();
    r.error.reset();
    r.hint.reset();
    return r.phase;
  });
}

// Test and set happen under one lock, so of two callers at the same time just one gets true. Only
// set_restart_failed() clears the mark again.
bool Notice::mark_restart_task() {
  return change([](UpdateRecord& r) { return !std::exchange(r.restart_task_started, true); });
}

void Notice::request_restart() {
  change([](UpdateRecord& r) { r.restart_requested = true; });
}

void Notice::set_update_found(const std::string& version, const std::optional<std::string>& notes) {
  change([&](UpdateRecord& r) {
    if (r.version != version) {
      bool busy = r.phase == UpdatePhase::downloading || r.phase == UpdatePhase::installing ||
                  r.phase == UpdatePhase::ready;
      if (!busy) {
        r.version = version;
        r.notes = notes;
        r.phase = UpdatePhase::available;
        r.error.reset();
        r.hint.reset();
      }
    } else if (notes) {
      // A repeated check of the same version that brings no notes keeps the ones already known.
      r.notes = notes;
    }
    r.phase = UpdatePhase::downloading;
    r.percent.reset();
    r.error.reset();
  });
}

void Notice::set_update_progress(std::optional<std::uint8_t> percent) {
  change([&](UpdateRecord& r) {
    r.phase = UpdatePhase::downloading;
    r.percent =
        percent ? std::optional<std::uint8_t>(std::min<std::uint8_t>(*percent, 100)) : std::nullopt;
    r.error.reset();
  });
}

void Notice::set_update_ready(const std::optional<std::string>& version) {
  change([&](UpdateRecord& r) {
    r.phase = UpdatePhase::ready;
    r.percent.reset();
    r.error.reset();
    r.hint.reset();
    if (version) r.version = version;
  });
}

void Notice::set_up_to_date() {
  change([](UpdateRecord& r) {
    // A check that finds nothing newer must not discard a download under way or one already
    // waiting for its restart.
    if (r.phase == UpdatePhase::downloading || r.phase == UpdatePhase::installing ||
        r.phase == UpdatePhase::ready) {
      return;
    }
    r.phase = UpdatePhase::none;
    r.version.reset();
    r.notes.reset();
    r.error.reset();
    r.hint.reset();
  });
}

void Notice::set_update_check_failed(UpdateErrorKind kind) {
  change([&](UpdateRecord& r) {
    // With no update on show there is nothing to mark as failed, and a finished download stays
    // installable whatever a later check meets.
    if (r.phase == UpdatePhase::none || r.phase == UpdatePhase::ready) return;
    if (r.restart_requested) {
      r.phase = UpdatePhase::failed;
      r.percent.reset();
      r.error = std::string(update_error_sentence(kind));
      // Dropping the request means "Try again" has to ask anew; a later background failure then
      // stays silent.
      r.restart_requested = false;
      return;
    }
    // Nobody asked for this update yet: a failure in the background is not worth a sentence.
    if (r.phase == UpdatePhase::downloading || r.phase == UpdatePhase::installing) {
      r.phase = UpdatePhase::available;
      r.percent.reset();
      r.error.reset();
      r.hint.reset();
    }
  });
}

// The phase is left alone, so a ready update gets its "Restart now" button back. Clearing the task
// mark lets the next press start a new restart task; otherwise mark_restart_task() would refuse
// it.
void Notice::set_restart_failed() {
  change([](UpdateRecord& r) {
    r.restart_requested = false;
    r.restart_task_started = false;
    r.hint = std::string(kRestartFailedHint);
  });
}

void Notice::snooze_update() {
  change([&](UpdateRecord& r) {
    r.snooze_version = r.version.value_or(std::string());
    r.snooze_until = now_() + kSnoozeLength;
  });
}

UpdateState Notice::current_update_state() {
  std::lock_guard lock(record_mutex_);
  return build_update_state(record_, now_());
}

void Notice::wake_update_task() {
  std::function<void()> waiter;
  {
    std::lock_guard lock(wake_mutex_);
    wake_permit_ = true;
    // The waiter is copied and called after the lock is released, so it may take the permit or
    // replace the waiter itself. The copy can still run just after set_wake_waiter() has removed
    // it, so a waiter must own or outlive everything it uses.
    waiter = wake_waiter_;
  }
  if (waiter) waiter();
}

bool Notice::take_wake_permit() {
  std::lock_guard lock(wake_mutex_);
  return std::exchange(wake_permit_, false);
}

void Notice::set_wake_waiter(std::function<void()> waiter) {
  std::lock_guard lock(wake_mutex_);
  wake_waiter_ = std::move(waiter);
}

std::optional<WhatsNew> Notice::whats_new() {
  std::lock_guard lock(whats_new_mutex_);
  return whats_new_;
}

void Notice::set_whats_new(std::optional<WhatsNew> notice) {
  std::lock_guard lock(whats_new_mutex_);
  whats_new_ = std::move(notice);
}

// Empties the slot in the same locked step, so two callers can't both receive the same notice.
std::optional<WhatsNew> Notice::take_whats_new() {
  std::lock_guard lock(whats_new_mutex_);
  return std::exchange(whats_new_, std::nullopt);
}

}  // namespace vesko::updates
