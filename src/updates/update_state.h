// Where the current update stands. The update task and the restart change the record through
// Notice; every change that the user can see is pushed whole to the pages with update-changed
// and to the tray's update item. Notice also holds the what's-new notice for the main window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "records/events.h"
#include "shell/emitter.h"
#include "shell/tray.h"

namespace vesko::updates {

// What went wrong with a check, a download or an installation, as far as the user is told.
enum class UpdateErrorKind {
  file_system,  // I/O, no place to unpack, temporary folder trouble, restore failed
  unreachable,  // the request or the network failed, no valid manifest could be fetched
  signature,    // not decodable, not verified, or signed for another version
  other,
};
std::string_view update_error_sentence(UpdateErrorKind kind);

inline constexpr std::string_view kRestartFailedHint =
    "Vesko couldn't restart itself. Quit it from the tray icon and open it again.";
inline constexpr std::chrono::seconds kSnoozeLength{86'400};

struct UpdateRecord {
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> error;
  std::optional<std::string> hint;
  std::optional<std::string> snooze_version;
  std::chrono::system_clock::time_point snooze_until{};
  std::optional<std::uint8_t> percent;
  bool restart_requested = false;
  bool restart_task_started = false;
  UpdatePhase phase = UpdatePhase::none;
};

// The state that the pages and the tray see, at wall-clock time `now`.
UpdateState build_update_state(const UpdateRecord& record,
                               std::chrono::system_clock::time_point now);
// The tray item's text, or none when the item is to leave the menu.
std::optional<shell::TrayUpdateText> tray_update_text(const UpdateState& state);

// All ten members equal: nothing new to send.
bool same_update_state(const UpdateState& a, const UpdateState& b);

// One per process. The record and the what's-new slot each have their own lock and no
// operation holds both; neither lock is held while events go out or the tray is touched.
class Notice {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `tray` shows the update item; `now` defaults to the system clock.
  Notice(shell::Emitter& emitter, shell::TrayMenuLines& tray, WallClock now = {});

  // Ends a snooze and clears the error and the hint; the user asked to update now.
  UpdatePhase update_phase();
  // True for the caller that first marks it: only that caller starts the restart task.
  bool mark_restart_task();
  void request_restart();
  void set_update_found(const std::string& version, const std::optional<std::string>& notes);
  // `percent` above 100 is taken as 100.
  void set_update_progress(std::optional<std::uint8_t> percent);
  void set_update_ready(const std::optional<std::string>& version);
  void set_up_to_date();
  void set_update_check_failed(UpdateErrorKind kind);
  void set_restart_failed();
  void snooze_update();
  UpdateState current_update_state();

  // The update task's wake-up. A wake-up while nobody waits is kept as one permit (never more)
  // and ends the next wait at once. The waiter, when one is set, is called on the waking
  // thread after the permit is stored; the update task uses it to cut its timer short.
  void wake_update_task();
  bool take_wake_permit();
  void set_wake_waiter(std::function<void()> waiter);

  std::optional<WhatsNew> whats_new();
  void set_whats_new(std::optional<WhatsNew> notice);
  std::optional<WhatsNew> take_whats_new();

 private:
  template <class F>
  auto change(F&& apply);

  shell::Emitter& emitter_;
  shell::TrayMenuLines& tray_;
  WallClock now_;

  std::mutex record_mutex_;  // guards record_ and last_sent_
  UpdateRecord record_;
  std::optional<UpdateState> last_sent_;

  std::mutex wake_mutex_;  // guards wake_permit_ and wake_waiter_
  bool wake_permit_ = false;
  std::function<void()> wake_waiter_;

  std::mutex whats_new_mutex_;  // guards whats_new_
  std::optional<WhatsNew> whats_new_;
};

}  // namespace vesko::updates
